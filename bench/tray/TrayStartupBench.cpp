// bench_tray_startup DIXO [RUNS] [LABEL=PROGRAM ...]: from starting a program to its icon being registered with a
// real StatusNotifierItem host (xfce4-panel's status tray), for `dixo` and, in the same run,
// for a bare Qt program that shows one QSystemTrayIcon. Run it inside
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

// Milliseconds from the start of `program` to its item at the host; -1 when it never came.
double timeToIcon(dixo::test::StatusNotifierHost &host, const QString &program, const QStringList &arguments)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    dixo::bench::startQuietly(process, program, arguments);
    const double elapsed = dixo::bench::waitForIcon(host, process, 2) ? double(timer.nsecsElapsed()) / 1e6 : -1;
    dixo::bench::stopProgram(host, process);
    return elapsed;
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
    QList<double> bare;
    QList<QList<double>> times(programs.size());
    // Interleaved, so all see the same load.
    for (int i = 0; i < runs; ++i) {
        bare << timeToIcon(host, QCoreApplication::applicationFilePath(), {QStringLiteral("--bare")});
        for (qsizetype p = 0; p < programs.size(); ++p)
            times[p] << timeToIcon(host, programs.at(p).second, {});
    }
    QTextStream out(stdout);
    out << "| program | runs | median ms | min ms | max ms | median / bare |\n|---|---|---|---|---|---|\n";
    QList<std::pair<QString, QList<double>>> rows{{QStringLiteral("bare Qt tray"), bare}};
    for (qsizetype p = 0; p < programs.size(); ++p)
        rows.append({programs.at(p).first, times.at(p)});
    for (const auto &[name, values] : rows) {
        out << "| " << name << " | " << values.size() << " | " << QString::number(median(values), 'f', 1) << " | "
            << QString::number(*std::min_element(values.begin(), values.end()), 'f', 1) << " | "
            << QString::number(*std::max_element(values.begin(), values.end()), 'f', 1) << " | "
            << QString::number(median(values) / median(bare), 'f', 2) << " |\n";
    }
    return 0;
}
