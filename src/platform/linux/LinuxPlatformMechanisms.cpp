#include "platform/AccessibilityTrust.h"
#include "platform/Clipboard.h"
#include "platform/GlobalHotkey.h"
#include "platform/KeyMonitors.h"
#include "platform/PanelShell.h"
#include "platform/SyntheticKeyboard.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/LinuxPlatformFactories.h"
#include "platform/linux/WlrMechanisms.h"

namespace dixo {

namespace {

using Type = SessionFacts::Type;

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
    bool modifiersHeld() override { return false; }
    bool postPaste(PasteChord) override { return false; }
};

class CopyOnlyTrust final : public AccessibilityTrust
{
public:
    bool isProcessTrusted() override { return false; }
};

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
                                   return std::make_unique<PasteBackend>(
                                       PasteBackend{createX11SyntheticKeyboard(), createX11AccessibilityTrust()});
                               }});
    registry.clipboards.push_back({QStringLiteral("X11 CLIPBOARD selection"), MechanismPreference::x11, notWayland,
                                   [](const SessionFacts &) { return createQtClipboard(); }});
    registry.stopKeys.push_back({QStringLiteral("XRecord and in-application"), MechanismPreference::x11, notWayland,
                                 [](const SessionFacts &) { return createKeyMonitors(true); }});
    registry.panels.push_back({QStringLiteral("X11 utility window"), MechanismPreference::x11, notWayland,
                               [](const SessionFacts &) { return createX11PanelShell(); }});

    // Wayland with nothing better offered.
    registry.hotkeys.push_back({QStringLiteral("\"dixo toggle\" over D-Bus"), MechanismPreference::fallback, wayland,
                                [](const SessionFacts &facts) { return createDBusToggleHotkey(noShortcutPortal(facts)); }});
    registry.pastes.push_back({QStringLiteral("copy only"), MechanismPreference::fallback, wayland,
                               [](const SessionFacts &) {
                                   return std::make_unique<PasteBackend>(
                                       PasteBackend{std::make_unique<CopyOnlyKeyboard>(), std::make_unique<CopyOnlyTrust>()});
                               }});
    // The compositor takes a selection only from the client with the keyboard focus.
    registry.clipboards.push_back({QStringLiteral("Wayland selection while focused"), MechanismPreference::fallback,
                                   wayland, [](const SessionFacts &) { return createQtClipboard(); }});
    registry.stopKeys.push_back({QStringLiteral("in-application only"), MechanismPreference::fallback, wayland,
                                 [](const SessionFacts &) { return createKeyMonitors(false); }});
    registry.panels.push_back({QStringLiteral("normal window"), MechanismPreference::fallback, wayland,
                               [](const SessionFacts &) { return createWaylandWindowPanelShell(); }});
}

} // namespace

void registerMechanisms(LinuxPlatform::Registry &registry)
{
    registerX11AndFallbacks(registry);
    registerWlrMechanisms(registry);
}

} // namespace dixo
