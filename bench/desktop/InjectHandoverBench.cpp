// How long `dixo inject` takes from start to exit, pasting into a small X11 client, with no
// clipboard manager and next to xfce4-clipman; and, in the same run, what Qt's own hand-over
// to the manager at exit costs (a copy of this bench that sets the clipboard and quits), which
// is what the command paid before it handed the clipboard to its background copy.
// Needs a display (Xvfb will do) with nothing focused and no clipboard manager running.
// Usage: bench_inject_handover DIXO PASTE_TARGET [RUNS]

#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <vector>

#include <X11/Xlib.h>

namespace {

bool finish(QProcess &process, int timeoutMs = 30000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!process.waitForFinished(5)) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
    }
    return true;
}

// Milliseconds from start to exit of each run of the program.
std::vector<double> measure(const QString &program, const QStringList &arguments, int runs)
{
    std::vector<double> millis;
    for (int i = 0; i < runs; ++i) {
        QGuiApplication::clipboard()->setText(QStringLiteral("antes %1").arg(i));
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        process.start(program, arguments);
        if (!finish(process))
            return {};
        millis.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(millis.begin(), millis.end());
    return millis;
}

QString summary(const std::vector<double> &millis)
{
    if (millis.empty())
        return QStringLiteral("did not finish");
    return QStringLiteral("median %1 ms, max %2 ms (%3 runs)")
        .arg(millis[millis.size() / 2], 0, 'f', 0)
        .arg(millis.back(), 0, 'f', 0)
        .arg(millis.size());
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--set-and-quit") {
        QGuiApplication::clipboard()->setText(QString::fromUtf8(argv[2]));
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        return app.exec();   // Qt offers the clipboard to the manager on the way out
    }
    if (argc < 3) {
        QTextStream(stderr) << "usage: bench_inject_handover DIXO PASTE_TARGET [RUNS]\n";
        return 2;
    }
    const QString dixo = QString::fromLocal8Bit(argv[1]);
    const QString pasteTarget = QString::fromLocal8Bit(argv[2]);
    const int runs = argc > 3 ? std::max(1, atoi(argv[3])) : 9;
    QTextStream out(stdout);

    QProcess target;
    target.setStandardOutputFile(QProcess::nullDevice());
    target.start(pasteTarget, {});
    if (!target.waitForStarted()) {
        QTextStream(stderr) << "no paste target\n";
        return 1;
    }
    QDeadlineTimer settle(500);   // its window maps and takes the focus
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    const QStringList inject{QStringLiteral("inject"), QStringLiteral("texto de prueba")};
    const QStringList qtHandover{QStringLiteral("--set-and-quit"), QStringLiteral("texto de prueba")};
    const QString self = QCoreApplication::applicationFilePath();
    out << "no manager,    dixo inject:        " << summary(measure(dixo, inject, runs)) << '\n';
    out << "no manager,    Qt set and exit:    " << summary(measure(self, qtHandover, runs)) << '\n';

    QProcess clipman;
    clipman.setStandardOutputFile(QProcess::nullDevice());
    clipman.setStandardErrorFile(QProcess::nullDevice());
    clipman.start(QStringLiteral("xfce4-clipman"), {});
    if (!clipman.waitForStarted()) {
        out << "xfce4-clipman is not installed\n";
    } else {
        // Ready once it owns the manager's selection (it may first wait for the desktop portal).
        Display *display = XOpenDisplay(nullptr);
        const Atom manager = display ? XInternAtom(display, "CLIPBOARD_MANAGER", False) : 0;
        QDeadlineTimer ready(60000);
        while (display && XGetSelectionOwner(display, manager) == 0 && !ready.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (display)
            XCloseDisplay(display);
        out << "xfce4-clipman, dixo inject:        " << summary(measure(dixo, inject, runs)) << '\n';
        out << "xfce4-clipman, Qt set and exit:    " << summary(measure(self, qtHandover, runs)) << '\n';
        clipman.kill();
        clipman.waitForFinished();
    }
    target.kill();
    target.waitForFinished();
    return 0;
}
