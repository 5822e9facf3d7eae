#pragma once

#include "platform/GlobalHotkey.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace dixo {

// The action a hot key press runs; the press handler reads only this slot. The controller
// fills it, the service's teardown clears it. Main thread only.
extern std::function<void()> _hotkeyAction;

// Registers the system-wide hot key Control+Alt+Space for the life of the service. Each
// press posts `_hotkeyAction` to the main thread.
class HotkeyService
{
public:
    HotkeyService();
    explicit HotkeyService(std::unique_ptr<GlobalHotkey> hotkey);
    ~HotkeyService();
    HotkeyService(const HotkeyService &) = delete;
    HotkeyService &operator=(const HotkeyService &) = delete;

    // The handler of a press: logs it and posts the action; always reports the press handled.
    static int carbonHotkeyCallback();

    const std::optional<QString> &hotKeyRef() const { return m_hotKeyRef; }
    // Empty while the hot key is registered; otherwise how to bind "dixo toggle" on this
    // desktop (XDG_CURRENT_DESKTOP), in Spanish, for the settings window.
    QString bindingHint() const;
    static QString bindingHint(const QString &desktop);
    bool handlerRef() const { return m_handlerRef; }

    // Set by the owner; the controller stores its hot key action here and in `_hotkeyAction`.
    std::function<void()> onHotkeyPressed;
    // Set by the owner: the desktop ended the registered hot key (bindingHint now says how to
    // bind "dixo toggle" instead).
    std::function<void()> onLost;

private:
    void registerHotkey();   // `register` is a keyword
    void lost(const QString &why);
    static void hotkeyLog(const QString &message);

    std::optional<QString> m_hotKeyRef;
    bool m_handlerRef = false;
    std::unique_ptr<GlobalHotkey> m_hotkey;
};

} // namespace dixo
