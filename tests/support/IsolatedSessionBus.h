#pragma once

#include <QProcess>
#include <QString>

namespace dixo::test {

// A D-Bus session bus of the test's own, so that well-known names of parallel tests never
// meet. Start it before anything connects to the session bus.
class IsolatedSessionBus
{
public:
    IsolatedSessionBus();
    ~IsolatedSessionBus();

    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    // Sets DBUS_SESSION_BUS_ADDRESS to this bus.
    void makeCurrent() const;

    // Ends every other client of the current session bus: the services it started for the
    // test's programs (portals, settings daemons), some of which outlive their bus and keep
    // the test's output open. Call it from the test, while the bus still runs.
    static void endOtherClients();

private:
    QProcess m_daemon;
    QString m_address;
};

} // namespace dixo::test
