/*
 * Brings up a private D-Bus daemon and a headless sway in a temporary directory and runs programs
 * against them. The constructor does the whole start in a fixed order: the test user when running
 * as root, the directory, the bus, then sway, which needs the bus address in its environment.
 * Nothing is thrown: m_socket is filled only once sway's sockets exist, and isRunning() reads just
 * that. Clients take their environment from clientEnvironment(), and the focus queries go through
 * swaymsg. The destructor takes it all down again, clients first and the directory last.
 */
#include "support/SwaySession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <csignal>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dixo::test {

namespace {

const char kTestUser[] = "dixo-test-sway";

// Accepts null, because the constructor can return before m_bus or m_sway has been made. A process
// that ignores the polite request for 3 seconds is killed.
void stop(QProcess *process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(3000))
        process->kill();
    process->waitForFinished(2000);
}

// Searches the tree from sway depth first. A Wayland window is known by its app_id; where that is
// null or missing, the X11 class is taken. A focused node with neither, such as an empty
// workspace, counts as nothing found.
QString focusedIn(const QJsonObject &node)
{
    if (node.value(QStringLiteral("focused")).toBool()) {
        const QString appId = node.value(QStringLiteral("app_id")).toString();
        if (!appId.isEmpty())
            return appId;
        return node.value(QStringLiteral("window_properties")).toObject().value(QStringLiteral("class")).toString();
    }
    // sway lists floating windows apart from tiled ones, so both arrays have to be searched.
    for (const char *children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray()) {
            const QString found = focusedIn(child.toObject());
            if (!found.isEmpty())
                return found;
        }
    }
    return {};
}

} // namespace

SwaySession::SwaySession() : SwaySession(Options{}) {}

SwaySession::SwaySession(const Options &options)
{
    if (geteuid() == 0) {
        // sway will not run as root; a system user of the tests' own, made once per machine.
        if (!getpwnam(kTestUser)) {
            QProcess::execute(QStringLiteral("useradd"),
                              {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                               QStringLiteral("--home-dir"), QStringLiteral("/nonexistent"), QStringLiteral("--shell"),
                               QStringLiteral("/usr/sbin/nologin"), QString::fromLatin1(kTestUser)});
        }
        // Looked up again whether or not useradd ran: the account's existence decides, not the
        // tool's exit code.
        const passwd *user = getpwnam(kTestUser);
        if (!user) {
            fail(QStringLiteral("could not make the test user ") + QString::fromLatin1(kTestUser));
            return;
        }
        m_dropPrivileges = true;
        m_uid = user->pw_uid;
        m_gid = user->pw_gid;
    }

    // mkdtemp replaces the six X in place, so afterwards pattern holds the real name, for example
    // dixo-sway-a1B2c3.
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/dixo-sway-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        fail(QStringLiteral("no runtime directory"));
        return;
    }
    m_dir = QString::fromLocal8Bit(pattern);
    chmod(pattern.constData(), 0700);
    // Root made the directory, but the bus daemon and sway create their sockets in it as the test
    // user.
    if (m_dropPrivileges && chown(pattern.constData(), m_uid, m_gid) != 0) {
        fail(QStringLiteral("could not hand the runtime directory to the test user"));
        return;
    }
    if (startBus())
        startSway(options);
}

SwaySession::~SwaySession()
{
    // Clients go while their compositor and bus still exist, and the directory goes after the
    // processes that keep sockets and logs in it.
    for (auto &client : m_clients)
        stop(client.get());
    stop(m_sway.get());
    stop(m_bus.get());
    // The check matters: m_dir is empty when the constructor returned early, and QDir takes an
    // empty path as the current directory, which would then be deleted.
    if (!m_dir.isEmpty())
        QDir(m_dir).removeRecursively();
}

// Clearing the socket keeps isRunning() false, whatever step failed.
void SwaySession::fail(const QString &why)
{
    m_failure = why;
    m_socket.clear();
}

// Returns the program as first element and its arguments after it, which callers split with
// first() and mid(1). As root, "sway" with "-c f" becomes "setpriv --reuid=998 ... -- sway -c f";
// otherwise it stays "sway -c f". The "--" keeps setpriv from reading the program's own options.
// setpriv replaces itself with the program, so QProcess still holds the right process.
QStringList SwaySession::asTestUser(const QString &program, const QStringList &arguments) const
{
    if (!m_dropPrivileges)
        return QStringList{program} + arguments;
    // Ends with the test program even when that dies without cleaning up.
    return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(m_uid),
                       QStringLiteral("--regid=%1").arg(m_gid), QStringLiteral("--clear-groups"),
                       QStringLiteral("--pdeathsig=TERM"), QStringLiteral("--"), program}
        + arguments;
}

bool SwaySession::startBus()
{
    // The programs that sway starts run as the test user, the test as root: both may connect.
    QFile config(m_dir + QStringLiteral("/bus.conf"));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    // EXTERNAL identifies a client by the user id its socket reports, and the policy then admits
    // any user. The socket's path is fixed as "bus" in the runtime directory.
    config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" + m_dir.toUtf8()
                 + "/bus</listen>\n  <auth>EXTERNAL</auth>\n"
                   "  <policy context=\"default\">\n    <allow user=\"*\"/>\n"
                   "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n    <allow eavesdrop=\"true\"/>\n"
                   "    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n");
    config.close();

    // With --nofork the daemon stays the child that stop() can end; --print-address=1 puts the
    // address on standard output, where it is read below.
    const QStringList command = asTestUser(QStringLiteral("dbus-daemon"),
                                           {QStringLiteral("--config-file=") + config.fileName(),
                                            QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    m_bus = std::make_unique<QProcess>();
    m_bus->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_bus->start(command.first(), command.mid(1));
    if (!m_bus->waitForStarted(5000)) {
        fail(QStringLiteral("dbus-daemon did not start"));
        return false;
    }
    // Ends with a full line, or when 5 seconds bring no output or the daemon exits; an address
    // that is still empty is then the failure.
    while (!m_bus->canReadLine() && m_bus->waitForReadyRead(5000)) {
    }
    m_busAddress = QString::fromUtf8(m_bus->readLine()).trimmed();
    if (m_busAddress.isEmpty()) {
        fail(QStringLiteral("dbus-daemon gave no address"));
        return false;
    }
    return true;
}

bool SwaySession::startSway(const Options &options)
{
    QFile config(m_dir + QStringLiteral("/sway.conf"));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    config.write("output HEADLESS-1 resolution 1280x800\nxwayland disable\n");
    // The caller's lines follow the built-in ones, each written as it stands.
    for (const QString &line : options.configLines)
        config.write(line.toUtf8() + '\n');
    config.close();

    // Built from nothing, so that the display, session and settings of the desktop around the test
    // do not reach sway or what it starts.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH", QStringLiteral("/usr/bin:/bin")));
    env.insert(QStringLiteral("HOME"), m_dir);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir);
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    // What the bindings start writes its diagnostic log here, not into the shared default.
    env.insert(QStringLiteral("DIXO_LOG_FILE"), m_dir + QStringLiteral("/dixo.log"));
    // Headless with the pixman software renderer needs neither a screen nor a GPU, and the last
    // variable lets sway start without input devices.
    env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));

    const QStringList command = asTestUser(QStringLiteral("sway"), {QStringLiteral("-c"), config.fileName()});
    m_sway = std::make_unique<QProcess>();
    m_sway->setProcessEnvironment(env);
    m_sway->setWorkingDirectory(m_dir);
    m_sway->setStandardOutputFile(m_dir + QStringLiteral("/sway.log"));
    // Appended, so that opening the file a second time does not cut off what standard output has
    // written. compositorLog() reads this file.
    m_sway->setStandardErrorFile(m_dir + QStringLiteral("/sway.log"), QIODevice::Append);
    // A change of user clears a parent-death signal, so under setpriv its own --pdeathsig sets it;
    // only a direct start has to set it here, between fork and exec.
    if (!m_dropPrivileges)
        m_sway->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_sway->start(command.first(), command.mid(1));
    if (!m_sway->waitForStarted(5000)) {
        fail(QStringLiteral("sway did not start"));
        return false;
    }

    // sway names its socket itself (wayland-1 in an empty runtime directory); it is ready once
    // both the Wayland and the IPC socket exist.
    const QDeadlineTimer deadline(20000);
    const QDir dir(m_dir);
    while (!deadline.hasExpired() && m_sway->state() == QProcess::Running) {
        // Sockets are listed only with QDir::System; a filter for plain files passes over them.
        const QStringList sockets = dir.entryList({QStringLiteral("wayland-*")}, QDir::System);
        const QStringList ipc = dir.entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
        QString wayland;
        for (const QString &name : sockets) {
            // The compositor keeps a lock file such as wayland-1.lock beside wayland-1, and only
            // the latter can be connected to.
            if (!name.endsWith(QStringLiteral(".lock")))
                wayland = name;
        }
        if (!wayland.isEmpty() && !ipc.isEmpty()) {
            // From here on isRunning() is true.
            m_socket = m_dir + QLatin1Char('/') + wayland;
            return true;
        }
        QThread::msleep(20);   // another process's start-up: nothing to be told by
    }
    fail(QStringLiteral("sway did not come up: ") + QString::fromLocal8Bit(compositorLog()));
    return false;
}

// Has to be called before the application object is made, since Qt reads QT_QPA_PLATFORM and the
// display variables then.
void SwaySession::makeCurrent() const
{
    qputenv("WAYLAND_DISPLAY", m_socket.toLocal8Bit());
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_busAddress.toUtf8());
    qputenv("XDG_SESSION_TYPE", "wayland");
    qputenv("XDG_CURRENT_DESKTOP", "sway");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("DISPLAY");
}

// Starts from this process's environment and differs from makeCurrent() in the platform: clients
// use wayland, so that they map real windows which can take the focus.
QProcessEnvironment SwaySession::clientEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    env.remove(QStringLiteral("DISPLAY"));
    const QDir ipc(m_dir);
    // sway puts its process id into the name of the IPC socket, so the name is searched for on
    // each call. swaymsg finds the compositor through SWAYSOCK.
    const QStringList sockets = ipc.entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
    if (!sockets.isEmpty())
        env.insert(QStringLiteral("SWAYSOCK"), m_dir + QLatin1Char('/') + sockets.first());
    return env;
}

// An empty environment stands for clientEnvironment(). The session owns the returned process, so
// the caller must not delete it; the pointer stays valid as m_clients grows, because only the
// unique_ptrs move. It does not wait for the program to have started.
QProcess *SwaySession::start(const QString &program, const QStringList &arguments,
                             const QProcessEnvironment &environment)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment.isEmpty() ? clientEnvironment() : environment);
    process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process->start(program, arguments);
    m_clients.push_back(std::move(process));
    return m_clients.back().get();
}

// A timeout, a crash, a non-zero exit code and a program that cannot be started all give nullopt;
// success without output gives an empty array, so the two can be told apart.
std::optional<QByteArray> SwaySession::run(const QString &program, const QStringList &arguments, int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(clientEnvironment());
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

// For "/root/build/app" with companion "libx.so" it copies libx.so, then app, into the runtime
// directory and returns the path of app there. The first copy that fails ends it with an empty
// path.
QString SwaySession::shareProgram(const QString &path, const QStringList &companions) const
{
    const QFileInfo program(path);
    for (const QString &name : companions + QStringList{program.fileName()}) {
        const QString copy = m_dir + QStringLiteral("/") + name;
        // QFile::copy() does not overwrite, so a copy from an earlier call has to go first.
        QFile::remove(copy);
        if (!QFile::copy(program.absolutePath() + QStringLiteral("/") + name, copy))
            return {};
        // Copies made by root belong to root, so the test user can run them only through the
        // rights of others.
        QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                        | QFileDevice::ExeOther);
    }
    return m_dir + QStringLiteral("/") + program.fileName();
}

std::optional<QByteArray> SwaySession::swaymsg(const QStringList &arguments) const
{
    return run(QStringLiteral("swaymsg"), arguments);
}

// Empty also when swaymsg fails, so a caller cannot tell that from no focus.
QString SwaySession::focusedAppId() const
{
    const std::optional<QByteArray> tree = swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")});
    if (!tree)
        return {};
    return focusedIn(QJsonDocument::fromJson(*tree).object());
}

// The deadline is checked between rounds only, and each round runs swaymsg with its own limit, so
// the wait can last longer than timeoutMs. With 0 it returns false without looking.
bool SwaySession::waitForFocus(const QString &appId, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (focusedAppId() == appId)
            return true;
        QThread::msleep(50);   // the client maps its window in its own time
    }
    return false;
}

// Empty when the log cannot be opened, for example before sway was started.
QByteArray SwaySession::compositorLog() const
{
    QFile log(m_dir + QStringLiteral("/sway.log"));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

} // namespace dixo::test
