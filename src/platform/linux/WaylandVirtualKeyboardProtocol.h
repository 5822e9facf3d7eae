#pragma once

#include <cstdint>

struct wl_interface;
struct wl_proxy;
struct wl_seat;

// The client side of the virtual keyboard protocol (zwp_virtual_keyboard_manager_v1 and
// zwp_virtual_keyboard_v1, version 1). No Debian package ships the protocol's description,
// so its message tables are written here from the protocol's documented requests; the
// protocol has no events.
namespace dixo::wayland {

extern const wl_interface virtualKeyboardManagerInterface;   // "zwp_virtual_keyboard_manager_v1"
extern const wl_interface virtualKeyboardInterface;          // "zwp_virtual_keyboard_v1"

// keymap_format: libxkbcommon's text format.
inline constexpr uint32_t kKeymapFormatXkbV1 = 1;
// key_state, as in wl_keyboard.
inline constexpr uint32_t kKeyReleased = 0;
inline constexpr uint32_t kKeyPressed = 1;

// zwp_virtual_keyboard_manager_v1.create_virtual_keyboard(seat, new id)
wl_proxy *createVirtualKeyboard(wl_proxy *manager, wl_seat *seat);
// zwp_virtual_keyboard_v1.keymap(format, fd, size): the compositor maps the file read-only.
void sendKeymap(wl_proxy *keyboard, uint32_t format, int fd, uint32_t size);
// zwp_virtual_keyboard_v1.key(time, key, state): `key` is a Linux input event code.
void sendKey(wl_proxy *keyboard, uint32_t timeMs, uint32_t key, uint32_t state);
// zwp_virtual_keyboard_v1.modifiers(depressed, latched, locked, group)
void sendModifiers(wl_proxy *keyboard, uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group);
// zwp_virtual_keyboard_v1.destroy, a destructor.
void destroyVirtualKeyboard(wl_proxy *keyboard);

} // namespace dixo::wayland
