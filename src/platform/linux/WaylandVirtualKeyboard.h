#pragma once

#include "platform/AccessibilityTrust.h"
#include "platform/SyntheticKeyboard.h"

#include <QByteArray>

#include <memory>

struct wl_proxy;

namespace dixo {

class WlrConnection;

// Synthetic keys through the compositor's virtual keyboard protocol
// (zwp_virtual_keyboard_manager_v1: sway, Hyprland, river, ...). The keyboard brings its own
// keymap (US layout), so the chord means the same whatever layout the user types with.
class WaylandVirtualKeyboard final : public SyntheticKeyboard
{
public:
    // None when the compositor does not offer the protocol or has no seat.
    static std::unique_ptr<WaylandVirtualKeyboard> create(std::shared_ptr<WlrConnection> connection);
    ~WaylandVirtualKeyboard() override;

    // Wayland shows no client the keys of another keyboard. None needs waiting for: a virtual
    // keyboard carries its own modifier state, which the compositor sends with its keys, so
    // a hot key's Control or Alt still held on the real keyboard does not join the chord.
    bool modifiersHeld() override { return false; }
    // Presses and releases the chord; false when the compositor refused it or is gone.
    bool postPaste(PasteChord chord) override;

    // The keymap uploaded to the compositor (xkb text format), for tests.
    QByteArray keymap() const { return m_keymap; }

private:
    struct Keys
    {
        uint32_t control = 0, shift = 0, v = 0, insert = 0;   // Linux input event codes
        uint32_t controlMask = 0, shiftMask = 0;
    };

    WaylandVirtualKeyboard(std::shared_ptr<WlrConnection> connection, wl_proxy *manager, QByteArray keymap, Keys keys);
    bool upload();
    void key(uint32_t code, bool pressed);

    std::shared_ptr<WlrConnection> m_connection;
    wl_proxy *m_manager = nullptr;
    wl_proxy *m_keyboard = nullptr;
    QByteArray m_keymap;
    Keys m_keys;
};

// A virtual keyboard reaches every application of the session.
class WaylandVirtualKeyboardTrust final : public AccessibilityTrust
{
public:
    explicit WaylandVirtualKeyboardTrust(std::shared_ptr<WlrConnection> connection);
    bool isProcessTrusted() override;

private:
    std::shared_ptr<WlrConnection> m_connection;
};

} // namespace dixo
