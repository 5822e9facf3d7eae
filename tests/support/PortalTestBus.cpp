/*
 * Builds an isolated D-Bus session out of child processes and points this process at it through
 * the environment. The constructor starts the bus and, if asked, the keyring; the portal follows
 * only on startPortal(), which needs the address that startBus() put into its environment.
 * Start-up failures are recorded in m_error rather than thrown, so a test checks for one before
 * going on. Control calls and the keyring check share one named connection, which the destructor
 * closes before it ends the processes.
 */
#include "support/PortalTestBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <csignal>

namespace dixo::test {

namespace {

// Qt hands back the existing connection when this name is asked for again, so later calls reuse
// the first one. The destructor has to release the name, or the next bus in the same process would
// get a connection to the old one.
const QString kConnection = QStringLiteral("dixo-portal-test-control");

} // namespace

PortalTestBus::PortalTestBus(Keyring keyring)
{
    // Read before startBus() overwrites the variable, for the destructor to put back.
    m_previousAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!m_dir.isValid())
        m_error = QStringLiteral("no temporary directory");
    else if (startBus() && keyring == Keyring::unlocked)
        startKeyring();
}

PortalTestBus::~PortalTestBus()
{
    QDBusConnection::disconnectFromBus(kConnection);
    // A stopped process does not act on SIGTERM until it is continued, so a frozen portal would
    // use up the whole wait in end(). The state check keeps processId() from being 0, which kill()
    // takes as the caller's whole process group.
    if (m_portal.state() != QProcess::NotRunning)
        ::kill(pid_t(m_portal.processId()), SIGCONT);
    end(m_portal);
    end(m_keyring);
    // The bus goes last, so that its clients do not lose their connection while they shut down.
    end(m_bus);
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_previousAddress);
}

void PortalTestBus::end(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // SIGTERM first, to let the process clean up; one that is still there after three seconds is
    // killed.
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

bool PortalTestBus::startBus()
{
    // No <servicedir>: nothing is started on demand.
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    // The socket lies in the temporary directory, so buses of parallel tests do not collide. The
    // policy lets any client own any name, which the portal and the keyring need to register
    // theirs.
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                              "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                   .arg(m_dir.filePath(QStringLiteral("bus")))
                   .toUtf8());
    // Closing flushes the text to disk before the daemon is started to read it.
    file.close();

    const QString runtime = m_dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    // The runtime directory is expected to be accessible to its owner alone.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // Home and data directories inside the temporary one keep the keyring away from the user's own
    // files.
    env.insert(QStringLiteral("HOME"), m_dir.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    env.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    m_bus.setProcessEnvironment(env);
    // With --nofork the daemon stays the child that end() can stop, and the address arrives as one
    // line on its standard output.
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                                QStringLiteral("--print-address=1")});
    if (!m_bus.waitForStarted(5000)) {
        m_error = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    const QDeadlineTimer deadline(10000);
    while (!m_bus.canReadLine() && !deadline.hasExpired())
        m_bus.waitForReadyRead(100);
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
    if (m_address.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon gave no address: ") + QString::fromLocal8Bit(m_bus.readAllStandardError());
        return false;
    }
    // Only now is the address known. The keyring and the portal get the same private environment
    // plus the address, and this process follows once the bus is up, so a failed start leaves its
    // variable as it was.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    m_keyring.setProcessEnvironment(env);
    m_portal.setProcessEnvironment(env);
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    return true;
}

bool PortalTestBus::startKeyring()
{
    // Started here rather than by the bus, so the test owns the process.
    m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                    {QStringLiteral("--foreground"), QStringLiteral("--components=secrets"), QStringLiteral("--unlock")});
    if (!m_keyring.waitForStarted(5000)) {
        m_error = QStringLiteral("gnome-keyring-daemon did not start");
        return false;
    }
    // The password goes in on standard input; nothing flushes it without an event loop.
    m_keyring.write("portal-test-keyring");
    m_keyring.waitForBytesWritten(3000);
    // The daemon reads the password up to the end of its input, so without this it would go on
    // waiting for more.
    m_keyring.closeWriteChannel();
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, kConnection);
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        // The process running does not mean its service is there, hence the poll for the name.
        // interface() is null when the connection failed, and the loop then runs out into the
        // error below.
        if (bus.interface() && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value())
            return true;
        QThread::msleep(50);   // another process's start-up
    }
    m_error = QStringLiteral("the keyring did not appear on the bus");
    return false;
}

void PortalTestBus::actAsWaylandSession(const QString &portalDesktop, const QByteArray &desktop)
{
    qputenv("XDG_DESKTOP_PORTAL_DIR", portalDir(portalDesktop).toUtf8());
    qputenv("XDG_CURRENT_DESKTOP", desktop);
    qputenv("XDG_SESSION_TYPE", "wayland");
    qputenv("WAYLAND_DISPLAY", "dixo-test-no-compositor");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without DISPLAY, nothing started from here finds an X server through the environment.
    qunsetenv("DISPLAY");
}

QString PortalTestBus::portalDir(const QString &desktop)
{
    const QString dir = m_dir.filePath(QStringLiteral("portals"));
    QDir().mkpath(dir);
    // The file name is fixed and opening truncates it, so a second call with another desktop
    // replaces the first entry instead of adding one.
    QFile file(dir + QStringLiteral("/dixo-test.portal"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QStringLiteral("[portal]\nDBusName=%1\nInterfaces=org.freedesktop.impl.portal.RemoteDesktop;"
                                  "org.freedesktop.impl.portal.GlobalShortcuts;\nUseIn=%2\n")
                       .arg(kBackendName, desktop)
                       .toUtf8());
    }
    return dir;
}

bool PortalTestBus::startPortal()
{
    m_portal.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The backend name passed here is the one portalDir() writes as DBusName, so the two have to
    // stay the same.
    m_portal.start(QStringLiteral(DIXO_TEST_DESKTOP_PORTAL), {kBackendName});
    if (!m_portal.waitForStarted(5000)) {
        m_error = QStringLiteral("the test portal did not start");
        return false;
    }
    const QDeadlineTimer deadline(10000);
    while (!m_portal.canReadLine() && !deadline.hasExpired() && m_portal.state() != QProcess::NotRunning)
        m_portal.waitForReadyRead(100);
    // An early exit or a timeout yields no "ready" line and ends up here as well.
    if (m_portal.readLine().trimmed() != "ready") {
        m_error = QStringLiteral("the test portal did not take its names");
        return false;
    }
    return true;
}

void PortalTestBus::freezePortal()
{
    ::kill(pid_t(m_portal.processId()), SIGSTOP);
}

void PortalTestBus::thawPortal()
{
    ::kill(pid_t(m_portal.processId()), SIGCONT);
}

void PortalTestBus::killPortal()
{
    m_portal.kill();
    m_portal.waitForFinished(3000);
}

QDBusMessage PortalTestBus::control(const QString &method, const QVariantList &arguments) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                       QStringLiteral("/org/dixo/TestPortal"),
                                                       QStringLiteral("org.dixo.TestPortal"), method);
    call.setArguments(arguments);
    // Blocks without running the event loop. A frozen portal costs the full five seconds, after
    // which an error message comes back.
    return QDBusConnection::connectToBus(m_address, kConnection).call(call, QDBus::Block, 5000);
}

QStringList PortalTestBus::controlList(const QString &method) const
{
    return control(method).arguments().value(0).toStringList();
}

uint PortalTestBus::controlNumber(const QString &method) const
{
    // A reply without arguments reads as 0, because value(0) then gives an invalid variant.
    return control(method).arguments().value(0).toUInt();
}

} // namespace dixo::test
