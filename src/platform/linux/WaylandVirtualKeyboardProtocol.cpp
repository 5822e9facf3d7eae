/*
 * Describes the virtual keyboard protocol to libwayland by hand and wraps each of its requests in
 * a typed function. The wrappers pass an opcode and plain arguments to wl_proxy_marshal_flags(),
 * which finds the signature in the interface tables and encodes the arguments by it. Opcodes,
 * table order, signatures and argument lists therefore have to match one another; the compiler
 * does not check that.
 */
#include "platform/linux/WaylandVirtualKeyboardProtocol.h"

#include <wayland-client.h>

namespace dixo::wayland {

namespace {

// Request opcodes, in the order the protocol lists the requests.
enum ManagerRequest : uint32_t { createVirtualKeyboardRequest = 0 };
// Each value is also an index into keyboardRequests: modifiersRequest = 2 selects the third entry,
// "modifiers" with four unsigned arguments.
enum KeyboardRequest : uint32_t { keymapRequest = 0, keyRequest = 1, modifiersRequest = 2, destroyRequest = 3 };

// Argument types per request: an object argument names its interface, the others none.
const wl_interface *const noTypes[] = {nullptr, nullptr, nullptr, nullptr};
// One entry per argument of "on": the seat object first, then the interface of the new keyboard.
const wl_interface *const createTypes[] = {&wl_seat_interface, &virtualKeyboardInterface};

// Signatures: o object, n new id, u unsigned 32-bit, h file descriptor.
const wl_message managerRequests[] = {
    {"create_virtual_keyboard", "on", const_cast<const wl_interface **>(createTypes)},
};

// noTypes can serve all four requests because it has as many entries as the longest signature,
// "uuuu". A request with five arguments would need a longer array.
const wl_message keyboardRequests[] = {
    {"keymap", "uhu", const_cast<const wl_interface **>(noTypes)},
    {"key", "uuu", const_cast<const wl_interface **>(noTypes)},
    {"modifiers", "uuuu", const_cast<const wl_interface **>(noTypes)},
    {"destroy", "", const_cast<const wl_interface **>(noTypes)},
};

} // namespace

// The numbers are the version, the count of requests and the count of events; a count must equal
// the length of its table.
const wl_interface virtualKeyboardManagerInterface = {
    "zwp_virtual_keyboard_manager_v1", 1, 1, managerRequests, 0, nullptr,
};

const wl_interface virtualKeyboardInterface = {
    "zwp_virtual_keyboard_v1", 1, 4, keyboardRequests, 0, nullptr,
};

wl_proxy *createVirtualKeyboard(wl_proxy *manager, wl_seat *seat)
{
    // The nullptr holds the place of the new id, which libwayland fills in itself. The returned
    // proxy takes the manager's version.
    return wl_proxy_marshal_flags(manager, createVirtualKeyboardRequest, &virtualKeyboardInterface,
                                  wl_proxy_get_version(manager), 0, seat, nullptr);
}

void sendKeymap(wl_proxy *keyboard, uint32_t format, int fd, uint32_t size)
{
    wl_proxy_marshal_flags(keyboard, keymapRequest, nullptr, wl_proxy_get_version(keyboard), 0, format, fd, size);
}

void sendKey(wl_proxy *keyboard, uint32_t timeMs, uint32_t key, uint32_t state)
{
    wl_proxy_marshal_flags(keyboard, keyRequest, nullptr, wl_proxy_get_version(keyboard), 0, timeMs, key, state);
}

void sendModifiers(wl_proxy *keyboard, uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group)
{
    wl_proxy_marshal_flags(keyboard, modifiersRequest, nullptr, wl_proxy_get_version(keyboard), 0, depressed,
                           latched, locked, group);
}

void destroyVirtualKeyboard(wl_proxy *keyboard)
{
    // The flag destroys the proxy along with queuing the request, so the pointer must not be used
    // afterwards.
    wl_proxy_marshal_flags(keyboard, destroyRequest, nullptr, wl_proxy_get_version(keyboard),
                           WL_MARSHAL_FLAG_DESTROY);
}

} // namespace dixo::wayland
