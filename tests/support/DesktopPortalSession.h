#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

namespace dixo::test {

// A headless Wayland compositor of a desktop family with a D-Bus session bus of its own, on
// which the desktop portal and its backends start on demand, as they do in a real session.
// Everything lives in a runtime directory of mode 700 private to the run; the compositor,
// the bus, everything the bus started and every client end with the session, also when the
// test fails. GnomeSession and KdeSession choose the compositor.
class DesktopPortalSession
{
public:
    virtual ~DesktopPortalSession();
    DesktopPortalSession(const DesktopPortalSession &) = delete;
    DesktopPortalSession &operator=(const DesktopPortalSession &) = delete;

    bool isRunning() const { return m_running; }
    QString failure() const { return m_failure; }
    QString busAddress() const { return m_busAddress; }
    QString runtimeDir() const { return m_dir.path() + QStringLiteral("/runtime"); }

    // Points this process at the session (WAYLAND_DISPLAY, bus, runtime directory, session
    // type and desktop); DISPLAY is removed.
    void makeCurrent() const;
    QProcessEnvironment clientEnvironment() const;
    // Starts a client of the session (a Qt client draws through Wayland).
    QProcess *start(const QString &program, const QStringList &arguments);
    // Runs a command in the session's environment to its end; its output, or none on failure.
    std::optional<QByteArray> run(const QString &program, const QStringList &arguments, int timeoutMs = 15000) const;
    QByteArray compositorLog() const;

protected:
    DesktopPortalSession(QString desktop, QString socketName);
    // Starts the compositor with the environment; false with failure() set when it does not come up.
    bool launch(const QString &program, const QStringList &arguments, const QProcessEnvironment &extra);
    void fail(const QString &why);
    QTemporaryDir m_dir;

private:
    bool startBus();
    void stopBusChildren();

    QString m_desktop;
    QString m_socketName;
    QString m_busAddress;
    QString m_failure;
    bool m_running = false;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_compositor;
    std::vector<std::unique_ptr<QProcess>> m_clients;
};

// kwin_wayland --virtual with xdg-desktop-portal-kde (GlobalShortcuts, RemoteDesktop); fake
// input allowed, so that a test can press keys on the portal's dialogs (pressKeys).
class KdeSession final : public DesktopPortalSession
{
public:
    KdeSession();
    // Linux input key codes, pressed and released in turn (28 = Enter, 15 = Tab).
    bool pressKeys(const QList<int> &codes) const;
    // Presses the key with the modifiers held (29 = left Control, 56 = left Alt, 57 = Space).
    bool pressChord(const QList<int> &modifiers, int code) const;
};

// mutter --headless with xdg-desktop-portal-gnome (RemoteDesktop); the compositor's own
// org.gnome.Mutter.RemoteDesktop lets a test press keys on the portal's dialogs (pressKeysyms).
class GnomeSession final : public DesktopPortalSession
{
public:
    GnomeSession();
    ~GnomeSession() override;
    // X keysyms, pressed and released in turn; none only makes the keyboard, whose first keys
    // the compositor would drop.
    bool pressKeysyms(const QList<int> &keysyms);
    // Presses the keysym with the modifier held (X keysyms, e.g. 0xffe9 Alt_L).
    bool pressChord(int modifier, int keysym);

private:
    bool prepareKeyboard();
    bool sendKeysym(int keysym, bool pressed);
    QString m_driverSession;
};

} // namespace dixo::test
