/*
 * Runs a private desktop session for tests: a D-Bus session bus, a headless compositor and the
 * client programs started in it. A subclass constructor calls launch(), which starts the bus first
 * and the compositor second, then waits for the Wayland socket. After that, start() and run() give
 * programs the session's environment, and makeCurrent() puts this process into it. The first
 * failure is kept as text and prevents a later launch. KdeSession types through a helper program,
 * while GnomeSession types through mutter's remote desktop interface on the private bus, over one
 * connection kept open under a fixed name.
 */
#include "support/DesktopPortalSession.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <csignal>
#include <sys/stat.h>

namespace dixo::test {

namespace {

// Qt keeps a connection under its name, so each connectToBus() with this name after the first
// returns the same open connection.
const QString kBusName = QStringLiteral("dixo-desktop-session-bus");

// Asks with SIGTERM and waits up to three seconds before it kills. A null pointer or a process
// that has already ended is accepted, so the destructor can call it after a launch that stopped
// halfway.
void endProcess(QProcess *process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(3000)) {
        process->kill();
        process->waitForFinished(3000);
    }
}

// The processes whose parent is `parent`, from /proc.
QList<qint64> childrenOf(qint64 parent)
{
    QList<qint64> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process may end between the listing and this open; it is then simply left out.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // pid (comm) state ppid ...: comm may hold spaces, so read after the last ')'.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // With the line "42 (a b) S 17 ...", the text after ") " splits into "S", "17" and so on,
        // so field 1 is the parent's pid, 17.
        if (fields.size() > 1 && fields.at(1).toLongLong() == parent)
            children.append(pid);
    }
    return children;
}

} // namespace

DesktopPortalSession::DesktopPortalSession(QString desktop, QString socketName)
    : m_desktop(std::move(desktop)), m_socketName(std::move(socketName))
{
    if (!m_dir.isValid()) {
        fail(QStringLiteral("no temporary directory"));
        return;
    }
    // Made before anything starts, because the compositor creates its socket in this directory.
    QDir().mkpath(runtimeDir());
    ::chmod(QFile::encodeName(runtimeDir()).constData(), 0700);
}

DesktopPortalSession::~DesktopPortalSession()
{
    // Clients go first, while the compositor and the bus they use are still there. The bus goes
    // last, because stopBusChildren() finds its processes through the pid of a running bus.
    for (auto &client : m_clients)
        endProcess(client.get());
    m_clients.clear();
    stopBusChildren();
    endProcess(m_compositor.get());
    // A second pass, for services that the bus started while the compositor was ending.
    stopBusChildren();
    endProcess(m_bus.get());
}

void DesktopPortalSession::fail(const QString &why)
{
    // Only the first reason is kept, since later failures tend to follow from it.
    if (m_failure.isEmpty())
        m_failure = why;
    m_running = false;
}

void DesktopPortalSession::stopBusChildren()
{
    // The portal, its backends and what they started were started by the bus.
    if (!m_bus || m_bus->state() == QProcess::NotRunning)
        return;
    const QList<qint64> children = childrenOf(m_bus->processId());
    for (const qint64 pid : children)
        ::kill(pid_t(pid), SIGTERM);
    // One deadline serves all the children together: if the first takes two seconds to end, one
    // second is left for the others.
    QDeadlineTimer deadline(3000);
    for (const qint64 pid : children) {
        while (QFileInfo::exists(QStringLiteral("/proc/%1/stat").arg(pid)) && !deadline.hasExpired()) {
            if (childrenOf(m_bus->processId()).contains(pid))
                QThread::msleep(20);
            else
                break;
        }
        ::kill(pid_t(pid), SIGKILL);
    }
}

QProcessEnvironment DesktopPortalSession::clientEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without DISPLAY, a toolkit cannot fall back to an X server of the surrounding desktop.
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socketName);
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), m_desktop);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    // The address is still empty when startBus() asks for the environment of the bus itself; a
    // value inherited from this process then stays as it was.
    if (!m_busAddress.isEmpty())
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    return env;
}

void DesktopPortalSession::makeCurrent() const
{
    // Qt reads its platform choice when the application object is made, so this has to be called
    // before that to have an effect on it.
    const QProcessEnvironment env = clientEnvironment();
    qunsetenv("DISPLAY");
    for (const QString &name : {QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("WAYLAND_DISPLAY"),
                                QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("XDG_CURRENT_DESKTOP"),
                                QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("DBUS_SESSION_BUS_ADDRESS")})
        qputenv(name.toLocal8Bit().constData(), env.value(name).toLocal8Bit());
}

bool DesktopPortalSession::startBus()
{
    m_bus = std::make_unique<QProcess>();
    // Services the bus starts (the portal and its backends) get the bus's own environment.
    m_bus->setProcessEnvironment(clientEnvironment());
    m_bus->setProcessChannelMode(QProcess::SeparateChannels);
    m_bus->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                 QStringLiteral("--print-address=1")});
    if (!m_bus->waitForStarted(5000)) {
        fail(QStringLiteral("dbus-daemon did not start"));
        return false;
    }
    QDeadlineTimer deadline(10000);
    QByteArray address;
    // The address may arrive in pieces, so output is collected up to the line's end. The loop also
    // stops at the deadline, or when the bus exits and the wait returns false.
    while (!address.contains('\n') && !deadline.hasExpired() && m_bus->waitForReadyRead(int(deadline.remainingTime())))
        address += m_bus->readAllStandardOutput();
    m_busAddress = QString::fromUtf8(address).trimmed();
    if (m_busAddress.isEmpty()) {
        fail(QStringLiteral("dbus-daemon gave no address"));
        return false;
    }
    return true;
}

bool DesktopPortalSession::launch(const QString &program, const QStringList &arguments, const QProcessEnvironment &extra)
{
    // An earlier failure, such as a missing temporary directory, ends this before any process is
    // started. The bus comes before the compositor because the compositor's environment must
    // already hold the bus address.
    if (!m_failure.isEmpty() || !startBus())
        return false;
    QProcessEnvironment env = clientEnvironment();
    // These three are meant for clients. The compositor provides that display itself and must not
    // try to connect to it.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("GDK_BACKEND"));
    // Applied last, so a subclass can override any of the values above.
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    m_compositor = std::make_unique<QProcess>();
    m_compositor->setProcessEnvironment(env);
    m_compositor->setProcessChannelMode(QProcess::MergedChannels);
    m_compositor->start(program, arguments);
    if (!m_compositor->waitForStarted(5000)) {
        fail(program + QStringLiteral(" did not start: ") + m_compositor->errorString());
        return false;
    }
    const QString socket = runtimeDir() + QLatin1Char('/') + m_socketName;
    QDeadlineTimer deadline(20000);
    while (!QFileInfo::exists(socket) && !deadline.hasExpired()) {
        if (m_compositor->state() == QProcess::NotRunning) {
            fail(program + QStringLiteral(" ended: ") + QString::fromLocal8Bit(m_compositor->readAll()));
            return false;
        }
        // Serves as the pause between two looks for the socket, and lets QProcess notice that the
        // compositor has ended.
        m_compositor->waitForReadyRead(50);
    }
    if (!QFileInfo::exists(socket)) {
        fail(program + QStringLiteral(" made no socket"));
        return false;
    }
    m_running = true;
    return true;
}

QByteArray DesktopPortalSession::compositorLog() const
{
    // Reading consumes the output, so each call returns only what has arrived since the one
    // before.
    return m_compositor ? m_compositor->readAll() : QByteArray();
}

QProcess *DesktopPortalSession::start(const QString &program, const QStringList &arguments)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(clientEnvironment());
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // Returns without waiting for the program to start; a caller that needs to know must wait on
    // the returned process.
    process->start(program, arguments);
    m_clients.push_back(std::move(process));
    // The session keeps ownership. The pointer stays valid until the session is destroyed, also
    // when the list grows, because the list holds pointers and not the processes themselves.
    return m_clients.back().get();
}

std::optional<QByteArray> DesktopPortalSession::run(const QString &program, const QStringList &arguments,
                                                    int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(clientEnvironment());
    process.start(program, arguments);
    // This wait blocks without turning the event loop, so a program that needs an answer from this
    // process's event loop must not be run this way. A program that could not be started also ends
    // here, with no result.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    // A successful program that printed nothing gives an empty array, which is different from the
    // missing result of a failure.
    return process.readAllStandardOutput();
}

KdeSession::KdeSession() : DesktopPortalSession(QStringLiteral("KDE"), QStringLiteral("wayland-k"))
{
    // A copy drops the file capability that this kind of machine cannot grant; kwin finds its
    // plugins only under its own name.
    const QString installed = QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"));
    if (installed.isEmpty()) {
        fail(QStringLiteral("kwin_wayland is not installed"));
        return;
    }
    const QString bin = m_dir.path() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    const QString copy = bin + QStringLiteral("/kwin_wayland");
    if (!QFile::copy(installed, copy)) {
        fail(QStringLiteral("kwin_wayland could not be copied"));
        return;
    }
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("KWIN_WAYLAND_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
    // The socket name has to match the one given to the base constructor, because launch() waits
    // for a file of exactly that name.
    launch(copy,
           {QStringLiteral("--virtual"), QStringLiteral("--no-lockscreen"), QStringLiteral("--socket"),
            QStringLiteral("wayland-k"), QStringLiteral("--width"), QStringLiteral("1280"), QStringLiteral("--height"),
            QStringLiteral("800")},
           extra);
}

bool KdeSession::pressKeys(const QList<int> &codes) const
{
    QStringList arguments;
    for (const int code : codes)
        arguments << QString::number(code);
    return run(QStringLiteral(DIXO_KWIN_FAKE_KEYS), arguments).has_value();
}

bool KdeSession::pressChord(const QList<int> &modifiers, int code) const
{
    // Modifiers are listed in order before the key and in reverse order after it: modifiers 29 and
    // 42 with code 47 give the arguments "+29 +42 47 -42 -29".
    QStringList arguments;
    for (const int modifier : modifiers)
        arguments << QStringLiteral("+%1").arg(modifier);
    arguments << QString::number(code);
    for (auto modifier = modifiers.crbegin(); modifier != modifiers.crend(); ++modifier)
        arguments << QString::number(-*modifier);
    return run(QStringLiteral(DIXO_KWIN_FAKE_KEYS), arguments).has_value();
}

GnomeSession::GnomeSession() : DesktopPortalSession(QStringLiteral("GNOME"), QStringLiteral("wayland-m"))
{
    launch(QStringLiteral("mutter"),
           {QStringLiteral("--headless"), QStringLiteral("--wayland"), QStringLiteral("--no-x11"),
            QStringLiteral("--virtual-monitor"), QStringLiteral("1280x800"), QStringLiteral("--wayland-display"),
            QStringLiteral("wayland-m")},
           {});
}

GnomeSession::~GnomeSession()
{
    // Nothing to stop if no key was ever prepared. This destructor runs before the base class's,
    // so the bus and mutter have not been shut down yet when the call is made.
    if (m_driverSession.isEmpty())
        return;
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress(), kBusName);
    bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), m_driverSession,
                                            QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"),
                                            QStringLiteral("Stop")),
             QDBus::Block, 2000);
}

bool GnomeSession::prepareKeyboard()
{
    // Every key goes through this function, but only the first successful call sets up a session;
    // later ones return here.
    if (!m_driverSession.isEmpty())
        return true;
    const QString service = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress(), kBusName);
    if (!bus.isConnected())
        return false;
    // mutter claims its D-Bus names a moment after its Wayland socket appears.
    if (!QTest::qWaitFor([&] { return bus.interface()->isServiceRegistered(service).value(); }, 10000))
        return false;
    // The compositor ends the session when this connection goes: it stays for the run.
    const QDBusMessage created =
        bus.call(QDBusMessage::createMethodCall(service, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), service,
                                                QStringLiteral("CreateSession")),
                 QDBus::Block, 5000);
    if (created.type() != QDBusMessage::ReplyMessage || created.arguments().isEmpty())
        return false;
    const QString path = created.arguments().constFirst().value<QDBusObjectPath>().path();
    const QDBusMessage started = bus.call(QDBusMessage::createMethodCall(service, path, service + QStringLiteral(".Session"),
                                                                         QStringLiteral("Start")),
                                          QDBus::Block, 5000);
    if (started.type() != QDBusMessage::ReplyMessage)
        return false;
    // Stored only once Start has succeeded. After a failure it stays empty, and the next key tries
    // again from the beginning.
    m_driverSession = path;
    // The compositor drops the first keys of a keyboard it has just made.
    QTest::qWait(500);
    return true;
}

bool GnomeSession::sendKeysym(int keysym, bool pressed)
{
    if (!prepareKeyboard())
        return false;
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress(), kBusName);
    QDBusMessage key = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), m_driverSession,
                                                      QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"),
                                                      QStringLiteral("NotifyKeyboardKeysym"));
    // The method takes an unsigned keysym and a boolean, so the int is converted; otherwise the
    // call would carry the wrong D-Bus signature.
    key << uint(keysym) << pressed;
    if (bus.call(key, QDBus::Block, 5000).type() != QDBusMessage::ReplyMessage)
        return false;
    // Key events that come all at once are lost on the way to the toolkit: type at a
    // person's pace.
    QTest::qWait(30);
    return true;
}

bool GnomeSession::pressKeysyms(const QList<int> &keysyms)
{
    // An empty list types nothing but sets up the keyboard, so a test can get the setup delay over
    // with before its first real key.
    if (keysyms.isEmpty())
        return prepareKeyboard();
    for (const int keysym : keysyms) {
        // Each keysym is pressed and released before the next one, which makes about 60 ms of
        // pauses per key. The first event that fails ends the typing.
        if (!sendKeysym(keysym, true) || !sendKeysym(keysym, false))
            return false;
    }
    return true;
}

// The key goes down and up while the modifier is held. That makes four events, so a chord takes at
// least about 120 ms once the keyboard is ready.
bool GnomeSession::pressChord(int modifier, int keysym)
{
    return sendKeysym(modifier, true) && pressKeysyms({keysym}) && sendKeysym(modifier, false);
}

} // namespace dixo::test
