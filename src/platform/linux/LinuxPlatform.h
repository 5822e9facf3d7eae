#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace dixo {

class AccessibilityTrust;
class ActiveWindow;
class Clipboard;
class GlobalHotkey;
class KeyMonitors;
class MicrophonePermission;
class PanelShell;
class SecureStore;
class SoundPlayer;
class SyntheticKeyboard;

// What the desktop session offers, looked at once when the platform is first used.
struct SessionFacts
{
    enum class Type { x11, wayland, none };

    Type type = Type::none;
    // XDG_CURRENT_DESKTOP as given ("GNOME", "KDE", "sway", "ubuntu:GNOME"), empty when unset.
    QString desktop;
    // An X server is reachable (on a Wayland session: Xwayland, for X11 windows only).
    bool x11Display = false;
    // The interface names the Wayland compositor announces (zwp_virtual_keyboard_manager_v1, ...).
    QSet<QString> waylandGlobals;
    // The desktop portal's interfaces (org.freedesktop.portal.RemoteDesktop, ...) with their
    // version (0 when the portal did not say).
    QHash<QString, uint> portals;
    // For GlobalShortcuts and RemoteDesktop: the D-Bus name of this desktop's backend that
    // serves the interface (org.freedesktop.impl.portal.desktop.gnome, ...). Sessions live in
    // that process: when it ends they are gone, whether or not the portal says so.
    QHash<QString, QString> portalBackends;

    bool offersGlobal(const QString &interface) const { return waylandGlobals.contains(interface); }
    bool offersPortal(const QString &interface, uint minimumVersion = 1) const
    {
        return portals.contains(interface) && portals.value(interface) >= minimumVersion;
    }
    bool isDesktop(const QString &name) const;   // one of the colon-separated names, any case
    QString typeName() const;                    // "x11", "wayland" or "none"

    // Reads the environment, asks the compositor for its globals and the portal for its
    // interfaces. Each question is bounded in time (all questions to the portal together by
    // `portalLimit`); what did not answer counts as absent, and the log says which.
    static constexpr std::chrono::milliseconds kPortalLimit{10000};
    static SessionFacts detect(std::chrono::milliseconds portalLimit = kPortalLimit);
};

// How pasting works: the synthetic keyboard and whether it can reach other applications.
struct PasteBackend
{
    std::unique_ptr<SyntheticKeyboard> keyboard;
    std::unique_ptr<AccessibilityTrust> trust;
};

// One way of providing a platform service. Among the mechanisms whose `usable` answers true
// for the session, the one with the lowest `preference` is made; ties keep the order of
// registration. A factory that fails (returns none) gives way to the next usable one.
template <class Service>
struct Mechanism
{
    QString name;   // for the start line: "XTEST", "RemoteDesktop portal", ...
    int preference = 100;
    std::function<bool(const SessionFacts &)> usable;
    std::function<std::unique_ptr<Service>(const SessionFacts &)> make;
};

// Preferences of the built-in mechanisms, so that others can place themselves among them.
namespace MechanismPreference {
inline constexpr int x11 = 10;            // the X server's own way, on an X11 session
inline constexpr int waylandProtocol = 20;   // a protocol the compositor announces
inline constexpr int portal = 30;         // an interface of the desktop portal
inline constexpr int fallback = 1000;     // what always works: copy only, in-application keys,
                                          // a hot key that binds nothing ("dixo toggle")
} // namespace MechanismPreference

// The one place that decides how Dixo talks to the Linux desktop. On first use it looks at the
// session (SessionFacts::detect), chooses one mechanism for each service, writes one log line
// naming the session and the choices, and from then on hands out the same services; every
// systemX() accessor of src/platform answers through it.
//
// Adding a mechanism (for example one that needs a Wayland protocol):
//   1. write a function `void registerXxxMechanisms(LinuxPlatform::Registry &registry)` that
//      calls registry.hotkeys / pastes / clipboards / stopKeys / panels `.push_back({...})`
//      with a name, a preference from MechanismPreference (a compositor protocol the session
//      really announces is `waylandProtocol`, ahead of the portal), a `usable` test of the
//      SessionFacts (e.g. facts.offersGlobal("zwp_virtual_keyboard_manager_v1")) and a factory;
//   2. call it from `registerMechanisms` in LinuxPlatformMechanisms.cpp.
// The choice is made by what the session offers, never by which tool is installed.
class LinuxPlatform
{
public:
    struct Registry
    {
        std::vector<Mechanism<GlobalHotkey>> hotkeys;   // made anew for every HotkeyService
        std::vector<Mechanism<PasteBackend>> pastes;
        std::vector<Mechanism<Clipboard>> clipboards;
        std::vector<Mechanism<KeyMonitors>> stopKeys;
        std::vector<Mechanism<PanelShell>> panels;
        // Ahead of the session's own view of the focused window (X11, or none on Wayland).
        std::vector<Mechanism<ActiveWindow>> activeWindows;
    };

    // The process-wide platform with every registered mechanism. The session is looked at
    // (SessionFacts::detect) when a service that depends on it is first asked for; the secure
    // store, the sounds and the microphone do not wait for that.
    static LinuxPlatform &instance();

    // Chooses for the given session at once (tests); without facts, on first need.
    LinuxPlatform(std::optional<SessionFacts> facts, Registry registry);
    ~LinuxPlatform();
    LinuxPlatform(const LinuxPlatform &) = delete;
    LinuxPlatform &operator=(const LinuxPlatform &) = delete;

    const SessionFacts &session();

    // The names of the chosen mechanisms.
    struct Choices
    {
        QString hotkey, paste, clipboard, stopKeys, panel;
    };
    const Choices &choices();
    // "session=wayland (GNOME) hotkey=... paste=... clipboard=... stopKeys=... panel=..."
    QString describe();

    std::unique_ptr<GlobalHotkey> createHotkey();
    SyntheticKeyboard &syntheticKeyboard();
    AccessibilityTrust &accessibilityTrust();
    Clipboard &clipboard();
    KeyMonitors &keyMonitors();
    PanelShell &panelShell();
    ActiveWindow &activeWindow();
    SoundPlayer &soundPlayer();
    MicrophonePermission &microphonePermission();
    SecureStore &secureStore();

private:
    void chooseOnce();
    void choose(SessionFacts facts);
    QString describeChoices() const;

    std::once_flag m_chosen;
    Registry m_registry;
    SessionFacts m_facts;
    Choices m_choices;
    PasteBackend m_paste;
    std::unique_ptr<Clipboard> m_clipboard;
    std::unique_ptr<KeyMonitors> m_stopKeys;
    std::unique_ptr<PanelShell> m_panel;
    std::unique_ptr<ActiveWindow> m_activeWindow;
    std::unique_ptr<SoundPlayer> m_sounds;
    std::unique_ptr<MicrophonePermission> m_microphone;
    std::unique_ptr<SecureStore> m_secretService;
    std::unique_ptr<SecureStore> m_secureStore;
};

// Every built-in mechanism (X11, portals, fallbacks) and those of other files.
void registerMechanisms(LinuxPlatform::Registry &registry);

} // namespace dixo
