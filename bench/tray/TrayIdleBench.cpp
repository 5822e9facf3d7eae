// bench_tray_idle [--settle S] [--window S] [LABEL=PROGRAM ...]: what an idle tray program
// costs once its icon is at a real StatusNotifierItem host (xfce4-panel's status tray): RSS,
// threads, wake-ups (context switches of all its threads) and CPU time per minute, for a
// bare Qt program with one QSystemTrayIcon and for each program named, one after the other
// in the same run. Run it inside scripts/with-test-services.sh (a display, a private session
// bus, a temporary HOME), e.g. to put two builds of dixo side by side:
//   bench_tray_idle now=build/bench/src/dixo before=OTHER_BUILD/src/dixo

#include "BareTray.h"
#include "TrayProgram.h"
#include "support/StatusNotifierHost.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTextStream>
#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace {

struct Sample
{
    double rssMiB = 0;
    int threads = 0;
    QMap<QString, qint64> switches;   // voluntary and involuntary, per thread
    double cpuSeconds = 0;
};

QByteArray statusField(const QByteArray &status, const QByteArray &name)
{
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed();
    }
    return {};
}

Sample sample(qint64 pid)
{
    Sample s;
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    QFile status(proc + QStringLiteral("/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const QByteArray text = status.readAll();
        s.rssMiB = statusField(text, "VmRSS").split(' ').first().toDouble() / 1024.0;
        s.threads = statusField(text, "Threads").toInt();
    }
    const QStringList tasks = QDir(proc + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile taskStatus(proc + QStringLiteral("/task/") + task + QStringLiteral("/status"));
        if (!taskStatus.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = taskStatus.readAll();
        s.switches[task] = statusField(text, "voluntary_ctxt_switches").toLongLong()
                           + statusField(text, "nonvoluntary_ctxt_switches").toLongLong();
    }
    // utime and stime: the 14th and 15th fields, counted after the command's closing bracket.
    QFile stat(proc + QStringLiteral("/stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            s.cpuSeconds = double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
    }
    return s;
}

// Wake-ups between two samples: of the threads still there at the end (a thread born in
// between counts from zero; one that ended in between is not seen).
qint64 wakeups(const Sample &from, const Sample &to)
{
    qint64 total = 0;
    for (auto it = to.switches.cbegin(); it != to.switches.cend(); ++it)
        total += it.value() - from.switches.value(it.key(), 0);
    return total;
}

struct Result
{
    QString label;
    bool iconShown = false;
    Sample atStart;
    Sample atEnd;
    double seconds = 0;
};

Result measure(dixo::test::StatusNotifierHost &host, const QString &label, const QString &program,
               const QStringList &arguments, int settleSeconds, int windowSeconds)
{
    Result result;
    result.label = label;
    QProcess process;
    dixo::bench::startQuietly(process, program, arguments);
    result.iconShown = dixo::bench::waitForIcon(host, process, 5);
    if (result.iconShown) {
        QThread::sleep(settleSeconds);
        result.atStart = sample(process.processId());
        QElapsedTimer window;
        window.start();
        QThread::sleep(windowSeconds);
        result.atEnd = sample(process.processId());
        result.seconds = double(window.nsecsElapsed()) / 1e9;
    }
    dixo::bench::stopProgram(host, process);
    // The host forgets the item when its owner leaves the bus.
    QElapsedTimer gone;
    gone.start();
    while (!host.items().isEmpty() && gone.elapsed() < 5000)
        QThread::msleep(5);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--bare")
        return dixo::bench::runBareTray(argc, argv);
    QApplication app(argc, argv);
    int settle = 10;
    int window = 60;
    QList<std::pair<QString, QString>> programs;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args.at(i) == u"--settle" && i + 1 < args.size())
            settle = std::max(0, args.at(++i).toInt());
        else if (args.at(i) == u"--window" && i + 1 < args.size())
            window = std::max(1, args.at(++i).toInt());
        else if (const auto program = dixo::bench::labelledProgram(args.at(i)))
            programs.append(*program);
        else
            programs.append({QStringLiteral("dixo"), args.at(i)});
    }
    dixo::test::StatusNotifierHost host;
    if (!host.start()) {
        std::fprintf(stderr, "no StatusNotifierItem host (xfce4-panel) could be started\n");
        return 1;
    }
    QList<Result> results;
    results << measure(host, QStringLiteral("bare Qt tray"), QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--bare")}, settle, window);
    for (const auto &[label, program] : programs)
        results << measure(host, label, program, {}, settle, window);

    QTextStream out(stdout);
    out << QStringLiteral("Idle after the icon (%1 s settled, %2 s measured)\n").arg(settle).arg(window);
    out << "| program | RSS MiB | threads | wake-ups/min (all threads) | CPU ms/min |\n|---|---|---|---|---|\n";
    for (const Result &r : results) {
        if (!r.iconShown) {
            out << "| " << r.label << " | no icon | | | |\n";
            continue;
        }
        const double perMinute = 60.0 / r.seconds;
        out << "| " << r.label << " | " << QString::number(r.atEnd.rssMiB, 'f', 1) << " | " << r.atEnd.threads << " | "
            << QString::number(double(wakeups(r.atStart, r.atEnd)) * perMinute, 'f', 1) << " | "
            << QString::number((r.atEnd.cpuSeconds - r.atStart.cpuSeconds) * 1000.0 * perMinute, 'f', 1) << " |\n";
    }
    return 0;
}
