#pragma once

#include <QString>

#include <chrono>
#include <memory>

namespace dixo {

class AccessibilityTrust;
class ActiveWindow;
class Clipboard;
class GlobalHotkey;
class KeyMonitors;
class MicrophonePermission;
class PanelShell;
class SoundPlayer;
class SyntheticKeyboard;

// The implementations LinuxPlatform chooses from; each file defines its own.
std::unique_ptr<Clipboard> createQtClipboard();
// The compositor's selection through the toolkit, counting the reads of our text.
std::unique_ptr<Clipboard> createWaylandSelectionClipboard();
std::unique_ptr<SyntheticKeyboard> createX11SyntheticKeyboard();
std::unique_ptr<AccessibilityTrust> createX11AccessibilityTrust();
std::unique_ptr<ActiveWindow> createX11ActiveWindow();
// Without X11 nothing can see another application's keys: only this program's windows.
std::unique_ptr<ActiveWindow> createWaylandActiveWindow();
std::unique_ptr<GlobalHotkey> createX11GlobalHotkey();
// No hot key of our own: `why` (for the log) says what to bind "dixo toggle" to instead.
std::unique_ptr<GlobalHotkey> createDBusToggleHotkey(const QString &why);
// Control+Alt+Space bound through the GlobalShortcuts portal. `backend` is the D-Bus name of
// the desktop's backend process that holds the shortcuts (SessionFacts::portalBackends).
struct PortalHotkeyLimits
{
    std::chrono::milliseconds create{5000};
    // The desktop may ask the user to confirm the shortcut; the start of the program waits for it.
    std::chrono::milliseconds bind{10000};
};
std::unique_ptr<GlobalHotkey> createPortalGlobalHotkey(const QString &backend = {}, PortalHotkeyLimits limits = {});
// Global monitors through XRecord when `otherApplications`, else only the in-application ones.
std::unique_ptr<KeyMonitors> createKeyMonitors(bool otherApplications);
std::unique_ptr<PanelShell> createX11PanelShell();
std::unique_ptr<PanelShell> createWaylandWindowPanelShell();
std::unique_ptr<SoundPlayer> createCanberraSoundPlayer();
std::unique_ptr<MicrophonePermission> createDesktopMicrophonePermission();

} // namespace dixo
