#pragma once

#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>

namespace dixo::test {

// A D-Bus session bus of the test's own that starts no service by itself (the desktop's
// portal is not activated by a call, as it would be on a bus with the installed services),
// optionally with a gnome-keyring of its own, and the tests' own desktop portal
// (tests/support/test_desktop_portal.cpp) when asked for. Every process ends with it, a frozen
// one too. The process's DBUS_SESSION_BUS_ADDRESS points at the bus while it lives.
class PortalTestBus
{
public:
    enum class Keyring { none, unlocked };
    // The name the portal owns besides the portal's own, as a desktop's backend would.
    static inline const QString kBackendName = QStringLiteral("org.dixo.TestPortalBackend");

    explicit PortalTestBus(Keyring keyring);
    ~PortalTestBus();
    PortalTestBus(const PortalTestBus &) = delete;
    PortalTestBus &operator=(const PortalTestBus &) = delete;

    bool isReady() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    QString address() const { return m_address; }
    // A directory of .portal files naming the test portal as the backend of `desktop`, for
    // XDG_DESKTOP_PORTAL_DIR.
    QString portalDir(const QString &desktop);
    // Makes this process a Wayland session of `desktop` (XDG_CURRENT_DESKTOP) whose portal
    // backend is the test portal for `portalDesktop` (see portalDir), with no compositor:
    // Qt draws offscreen. Before the application object.
    void actAsWaylandSession(const QString &portalDesktop, const QByteArray &desktop);

    // Starts the test portal and waits until it owns its names.
    bool startPortal();
    bool portalRunning() const { return m_portal.state() != QProcess::NotRunning; }
    // The portal keeps its names and never answers (SIGSTOP), until thawed (SIGCONT).
    void freezePortal();
    void thawPortal();
    // The portal process ends (SIGKILL), as a crashed one does.
    void killPortal();
    // Calls a method of the portal's control interface (org.dixo.TestPortal).
    QDBusMessage control(const QString &method, const QVariantList &arguments = {}) const;
    QStringList controlList(const QString &method) const;
    uint controlNumber(const QString &method) const;

private:
    bool startBus();
    bool startKeyring();
    static void end(QProcess &process);

    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_keyring;
    QProcess m_portal;
    QString m_address;
    QByteArray m_previousAddress;
    QString m_error;
};

} // namespace dixo::test
