/*
 * Fills the registry from which LinuxPlatform picks one mechanism for each service. Every entry
 * pairs a test of the SessionFacts with a factory, so registering builds nothing: both run later,
 * when the choice is made. The X11 entries apply to sessions that are not Wayland, the fallbacks
 * and portals to Wayland only, where a portal goes ahead of a fallback by its lower preference.
 * The small classes fit a paste backend to SyntheticKeyboard and AccessibilityTrust, either as a
 * pair that never pastes or as two views of one portal object.
 */
#include "platform/AccessibilityTrust.h"
#include "platform/Clipboard.h"
#include "platform/GlobalHotkey.h"
#include "platform/KeyMonitors.h"
#include "platform/PanelShell.h"
#include "platform/SecureStore.h"
#include "platform/SyntheticKeyboard.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/LinuxPlatformFactories.h"
#include "platform/linux/PortalRemoteDesktop.h"
#include "platform/linux/WlrMechanisms.h"

#include <QDBusConnection>

namespace dixo {

namespace {

using Type = SessionFacts::Type;

// Also true for Type::none. Together with wayland() it covers every session type, so even a
// session without a display finds a usable entry for each of the five services registered below.
bool notWayland(const SessionFacts &facts)
{
    return facts.type != Type::wayland;
}

bool wayland(const SessionFacts &facts)
{
    return facts.type == Type::wayland;
}

// Nothing reaches another application: the text stays on the clipboard.
class CopyOnlyKeyboard final : public SyntheticKeyboard
{
public:
    // This backend reads no keyboard state, so it reports no modifier as held.
    bool modifiersHeld() override { return false; }
    // False tells the caller that no key press was sent.
    bool postPaste(PasteChord) override { return false; }
};

// Answers no for good, in step with CopyOnlyKeyboard: this backend has no permission to wait for
// that would make it paste.
class CopyOnlyTrust final : public AccessibilityTrust
{
public:
    bool isProcessTrusted() override { return false; }
};

// The reason handed to the D-Bus toggle. A desktop of "GNOME" gives "(GNOME)" in the text, an
// unset XDG_CURRENT_DESKTOP gives "(this desktop)".
QString noShortcutPortal(const SessionFacts &facts)
{
    const QString desktop = facts.desktop.isEmpty() ? QStringLiteral("this desktop") : facts.desktop;
    return QStringLiteral("Wayland session without the GlobalShortcuts portal (%1): bind \"dixo toggle\" "
                          "in the desktop's keyboard shortcuts")
        .arg(desktop);
}

void registerX11AndFallbacks(LinuxPlatform::Registry &registry)
{
    // X11, and a session without any display (the X11 mechanisms then say so themselves).
    registry.hotkeys.push_back({QStringLiteral("X11 key grab"), MechanismPreference::x11, notWayland,
                                [](const SessionFacts &) { return createX11GlobalHotkey(); }});
    registry.pastes.push_back({QStringLiteral("XTEST"), MechanismPreference::x11, notWayland,
                               [](const SessionFacts &) {
                                   // Keyboard and trust are made together, so a choice cannot pair
                                   // the keyboard of one mechanism with the trust of another.
                                   return std::make_unique<PasteBackend>(
                                       PasteBackend{createX11SyntheticKeyboard(), createX11AccessibilityTrust()});
                               }});
    registry.clipboards.push_back({QStringLiteral("X11 CLIPBOARD selection"), MechanismPreference::x11, notWayland,
                                   [](const SessionFacts &) { return createQtClipboard(); }});
    // True asks for the keys of other applications as well; the Wayland entry below passes false,
    // since nothing there can see them.
    registry.stopKeys.push_back({QStringLiteral("XRecord and in-application"), MechanismPreference::x11, notWayland,
                                 [](const SessionFacts &) { return createKeyMonitors(true); }});
    registry.panels.push_back({QStringLiteral("X11 utility window"), MechanismPreference::x11, notWayland,
                               [](const SessionFacts &) { return createX11PanelShell(); }});

    // Wayland with nothing better offered.
    registry.hotkeys.push_back({QStringLiteral("\"dixo toggle\" over D-Bus"), MechanismPreference::fallback, wayland,
                                [](const SessionFacts &facts) { return createDBusToggleHotkey(noShortcutPortal(facts)); }});
    // With preference 1000 this comes after the RemoteDesktop portal's 30. It is made only when no
    // better entry is usable or the better factories return none.
    registry.pastes.push_back({QStringLiteral("copy only"), MechanismPreference::fallback, wayland,
                               [](const SessionFacts &) {
                                   return std::make_unique<PasteBackend>(
                                       PasteBackend{std::make_unique<CopyOnlyKeyboard>(), std::make_unique<CopyOnlyTrust>()});
                               }});
    // The compositor takes a selection only from the client with the keyboard focus.
    registry.clipboards.push_back({QStringLiteral("Wayland selection while focused"), MechanismPreference::fallback,
                                   wayland, [](const SessionFacts &) { return createWaylandSelectionClipboard(); }});
    registry.stopKeys.push_back({QStringLiteral("in-application only"), MechanismPreference::fallback, wayland,
                                 [](const SessionFacts &) { return createKeyMonitors(false); }});
    registry.panels.push_back({QStringLiteral("normal window"), MechanismPreference::fallback, wayland,
                               [](const SessionFacts &) { return createWaylandWindowPanelShell(); }});
}

// Both one keyboard session for the whole run: the paste and the trust ask the same object.
class RemoteDesktopKeyboard final : public SyntheticKeyboard
{
public:
    explicit RemoteDesktopKeyboard(std::shared_ptr<PortalRemoteDesktop> portal) : m_portal(std::move(portal)) {}
    bool modifiersHeld() override { return m_portal->modifiersHeld(); }
    bool postPaste(PasteChord chord) override { return m_portal->postPaste(chord); }

private:
    std::shared_ptr<PortalRemoteDesktop> m_portal;
};

// Holds its own share of the portal object, as RemoteDesktopKeyboard does, so the object lives
// until both are gone, whichever PasteBackend destroys first.
class RemoteDesktopTrust final : public AccessibilityTrust
{
public:
    explicit RemoteDesktopTrust(std::shared_ptr<PortalRemoteDesktop> portal) : m_portal(std::move(portal)) {}
    bool isProcessTrusted() override { return m_portal->isProcessTrusted(); }

private:
    std::shared_ptr<PortalRemoteDesktop> m_portal;
};

void registerPortals(LinuxPlatform::Registry &registry)
{
    // The lambdas capture this name by value because they stay in the registry after this function
    // has returned.
    const QString shortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
    // The test needs version 1 or later. SessionFacts::detect has by then removed the interface if
    // no backend of this desktop declares it, so a usable entry also has a backend name to pass
    // on.
    registry.hotkeys.push_back({QStringLiteral("GlobalShortcuts portal"), MechanismPreference::portal,
                                [shortcuts](const SessionFacts &facts) { return wayland(facts) && facts.offersPortal(shortcuts); },
                                [shortcuts](const SessionFacts &facts) {
                                    return createPortalGlobalHotkey(facts.portalBackends.value(shortcuts));
                                }});
    // Version 2 keeps the permission across runs (persist_mode, restore_token); version 1
    // (xdg-desktop-portal 1.16) asks once per run, since the session lives as long as Dixo.
    const QString remoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
    // Version 1 is enough here, because offersPortal is asked without a minimum. The factory
    // returns a backend whatever comes of start(), so a refused permission does not move the
    // choice on to "copy only"; it shows in what the keyboard and the trust answer later.
    registry.pastes.push_back(
        {QStringLiteral("RemoteDesktop portal"), MechanismPreference::portal,
         [remoteDesktop](const SessionFacts &facts) { return wayland(facts) && facts.offersPortal(remoteDesktop); },
         [](const SessionFacts &facts) {
             const QString interface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
             // This runs while the mechanisms are being chosen, so it may ask only for services
             // that do not wait for that choice. The secure store is one of them.
             auto portal = std::make_shared<PortalRemoteDesktop>(QDBusConnection::sessionBus(), systemSecureStore(),
                                                                 PortalRemoteDesktop::Limits{}, facts.portals.value(interface),
                                                                 facts.portalBackends.value(interface));
             // Asked at start, not in the middle of the first paste, where the dialog would
             // take the focus from the target.
             portal->start();
             return std::make_unique<PasteBackend>(
                 PasteBackend{std::make_unique<RemoteDesktopKeyboard>(portal), std::make_unique<RemoteDesktopTrust>(portal)});
         }});
}

} // namespace

void registerMechanisms(LinuxPlatform::Registry &registry)
{
    // The order of these calls decides only between usable entries of equal preference; otherwise
    // the lower number wins.
    registerX11AndFallbacks(registry);
    registerWlrMechanisms(registry);
    registerPortals(registry);
}

} // namespace dixo
