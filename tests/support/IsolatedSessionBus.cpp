/*
 * Runs a dbus-daemon as a child process and learns its address from the first line it prints. An
 * empty address means that the start failed, so check isRunning before makeCurrent, which points
 * this process at the bus. The destructor ends the daemon, and endOtherClients must come before
 * that because it asks the bus for its clients.
 */
#include "support/IsolatedSessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QThread>

#include <csignal>
#include <unistd.h>

namespace dixo::test {

IsolatedSessionBus::IsolatedSessionBus()
{
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(5000))
        return;
    // Waits for a whole line, as the address may arrive in pieces; five seconds of silence or the
    // daemon's exit ends the loop.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) {
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

IsolatedSessionBus::~IsolatedSessionBus()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
        m_daemon.waitForFinished(1000);
    }
}

void IsolatedSessionBus::endOtherClients()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface *daemon = bus.interface();
    if (!daemon)
        return;
    QList<pid_t> ended;
    const QStringList names = daemon->registeredServiceNames().value();
    for (const QString &name : names) {
        // Unique names start with a colon, and every connection has one, so well-known names would
        // only repeat the same processes.
        if (!name.startsWith(u':') || name == bus.baseService())
            continue;
        const pid_t pid = pid_t(daemon->servicePid(name).value());
        // A failed lookup gives 0, and kill with pid 0 would signal this process's whole group.
        if (pid > 0 && pid != getpid() && ::kill(pid, SIGTERM) == 0)
            ended << pid;
    }
    // The three seconds are shared by all the processes, not granted to each.
    QDeadlineTimer deadline(3000);
    for (const pid_t pid : ended) {
        // Signal 0 delivers nothing and only tells whether the process still exists.
        while (::kill(pid, 0) == 0 && !deadline.hasExpired())
            QThread::msleep(20);
        if (::kill(pid, 0) == 0)
            ::kill(pid, SIGKILL);
    }
}

void IsolatedSessionBus::makeCurrent() const
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
}

} // namespace dixo::test
