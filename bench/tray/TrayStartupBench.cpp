// bench_tray_startup DIXO [RUNS] [LABEL=PROGRAM ...]: from starting a program to its icon being registered with a
// real StatusNotifierItem host (xfce4-panel's status tray), and to the program answering the
// read of the icon's picture that a host draws it from, for `dixo` and, in the same run, for a
// bare Qt program that shows one QSystemTrayIcon. Run it inside
// scripts/with-test-services.sh (a display, a private session bus, a temporary HOME).

#include "BareTray.h"
#include "TrayProgram.h"
#include "support/StatusNotifierHost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

struct IconTimes
{
    double registered = -1;   // the watcher knows the item
    double drawable = -1;     // the program answers the host's read of its picture
};

// Milliseconds from the start of `program` to its item at the host, and to the item's picture
// as a host reads it to draw the icon; -1 when it never came.
IconTimes timeToIcon(dixo::test::StatusNotifierHost &host, const QString &program, const QStringList &arguments)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    dixo::bench::startQuietly(process, program, arguments);
    IconTimes times;
    if (dixo::bench::waitForIcon(host, process, 2)) {
        times.registered = double(timer.nsecsElapsed()) / 1e6;
        const QList<dixo::test::StatusNotifierHost::Item> items = host.items();
        if (!items.isEmpty()
            && dixo::test::StatusNotifierHost::itemProperty(items.first(), QStringLiteral("IconPixmap")).isValid())
            times.drawable = double(timer.nsecsElapsed()) / 1e6;
    }
    dixo::bench::stopProgram(host, process);
    return times;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--bare")
        return dixo::bench::runBareTray(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_tray_startup DIXO [RUNS]\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QString dixo = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 9;
    // More builds to put side by side: LABEL=PROGRAM after the runs.
    QList<std::pair<QString, QString>> programs{{QStringLiteral("dixo"), dixo}};
    for (int i = 3; i < argc; ++i) {
        if (const auto program = dixo::bench::labelledProgram(QString::fromLocal8Bit(argv[i])))
            programs.append(*program);
    }
    dixo::test::StatusNotifierHost host;
    if (!host.start()) {
        std::fprintf(stderr, "no StatusNotifierItem host (xfce4-panel) could be started\n");
        return 1;
    }
    // Row 0 is the bare tray; registered and drawable times per row.
    QList<std::pair<QString, QString>> rows{{QStringLiteral("bare Qt tray"), QCoreApplication::applicationFilePath()}};
    rows.append(programs);
    QList<QList<double>> registered(rows.size()), drawable(rows.size());
    // Interleaved, so all see the same load.
    for (int i = 0; i < runs; ++i) {
        for (qsizetype r = 0; r < rows.size(); ++r) {
            const IconTimes times = timeToIcon(host, rows.at(r).second, r == 0 ? QStringList{QStringLiteral("--bare")} : QStringList{});
            registered[r] << times.registered;
            drawable[r] << times.drawable;
        }
    }
    QTextStream out(stdout);
    const auto ms = [](double value) { return QString::number(value, 'f', 1); };
    out << "| program | runs | registered: median ms | min | max | / bare | picture read: median ms | / bare |\n"
           "|---|---|---|---|---|---|---|---|\n";
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QList<double> &values = registered.at(r);
        out << "| " << rows.at(r).first << " | " << values.size() << " | " << ms(median(values)) << " | "
            << ms(*std::min_element(values.begin(), values.end())) << " | "
            << ms(*std::max_element(values.begin(), values.end())) << " | "
            << QString::number(median(values) / median(registered.first()), 'f', 2) << " | " << ms(median(drawable.at(r)))
            << " | " << QString::number(median(drawable.at(r)) / median(drawable.first()), 'f', 2) << " |\n";
    }
    return 0;
}
