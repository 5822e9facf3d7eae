/*
 * Starts a virtual X server on a display number the server picks itself, and learns that number
 * through a pipe. If a window manager is wanted, the constructor then starts it on that display
 * and polls until it has announced itself. An empty m_name means the server did not come up.
 * Nothing uses the display by default: makeCurrent() switches this process over to it, while run()
 * sets it for a single command.
 */
#include "support/PrivateDisplay.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <X11/Xlib.h>

namespace dixo::test {

namespace {

// An EWMH window manager names its check window on the root once it manages the screen.
bool windowManagerReady(const QString &name)
{
    // Each poll opens a connection of its own, so no state is carried over between attempts.
    Display *display = XOpenDisplay(name.toLatin1().constData());
    if (!display)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False),
                       0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data);
    // A missing property is not an error for Xlib: it gives no data and a count of 0.
    const bool ready = data && count == 1;
    if (data)
        XFree(data);
    XCloseDisplay(display);
    return ready;
}

} // namespace

PrivateDisplay::PrivateDisplay() : PrivateDisplay(Options{}) {}

PrivateDisplay::PrivateDisplay(const Options &options)
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    m_server = std::make_unique<QProcess>();
    m_server->setProgram(QStringLiteral("Xvfb"));
    // The server writes its display number to the pipe once it accepts connections.
    m_server->setArguments(QStringList{QStringLiteral("-displayfd"), QString::number(fds[1]), QStringLiteral("-screen"),
                                       QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                       QStringLiteral("tcp")}
                           + options.serverArguments);
    // Xvfb reports each display number it finds taken on its way to a free one.
    m_server->setStandardErrorFile(QProcess::nullDevice());
    m_server->setStandardOutputFile(QProcess::nullDevice());
    const int writeEnd = fds[1];
    // Runs in the child before the program is loaded. The write end must stay open there, since
    // its number was passed as the -displayfd argument.
    m_server->setChildProcessModifier([writeEnd] { fcntl(writeEnd, F_SETFD, 0); });
    m_server->start();
    // The parent's copy has to go: while it is open, the read below would never see the end of the
    // pipe if the server exits without writing.
    close(fds[1]);
    QByteArray number;
    char c = 0;
    // The number ends with a newline, so "99\n" becomes ":99". End of file first leaves it empty,
    // and the display counts as not running.
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.isEmpty())
        return;
    m_name = QStringLiteral(":") + QString::fromLatin1(number);

    // A command takes precedence over openbox, and giving one is enough without setting
    // windowManager.
    if (options.windowManager || !options.windowManagerCommand.isEmpty()) {
        m_windowManager = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_name);
        m_windowManager->setProcessEnvironment(env);
        m_windowManager->setStandardOutputFile(QProcess::nullDevice());
        m_windowManager->setStandardErrorFile(QProcess::nullDevice());
        if (options.windowManagerCommand.isEmpty())
            m_windowManager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        else
            m_windowManager->start(options.windowManagerCommand.first(), options.windowManagerCommand.mid(1));
        QElapsedTimer timer;
        timer.start();
        // Focus requests made before the manager is in charge could go unheard. After ten seconds
        // the constructor goes on regardless, and isRunning() speaks for the server alone.
        while (!windowManagerReady(m_name) && timer.elapsed() < 10000)
            QThread::msleep(50);
    }
}

PrivateDisplay::~PrivateDisplay()
{
    // The window manager ends first, while its display still exists. Either pointer may be null
    // when the constructor returned early or no manager was wanted.
    for (QProcess *process : {m_windowManager.get(), m_server.get()}) {
        if (process && process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(3000))
                process->kill();
            process->waitForFinished(1000);
        }
    }
}

void PrivateDisplay::makeCurrent() const
{
    // This changes the whole process, and children started later inherit it; the destructor does
    // not undo it.
    qputenv("DISPLAY", m_name.toLatin1());
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("XDG_SESSION_TYPE", "x11");
    qputenv("QT_QPA_PLATFORM", "xcb");
}

bool PrivateDisplay::run(const QString &program, const QStringList &arguments) const
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_name);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    // A program that cannot be started or takes over ten seconds fails the first test. The exit
    // code means something only after a normal exit, so that is checked before it.
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Uses the inherited DISPLAY, so makeCurrent() has to come first for it to reach a private server.
bool xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace dixo::test
