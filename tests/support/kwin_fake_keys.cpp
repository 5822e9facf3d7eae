// Presses keys on a headless kwin through its fake-input protocol, as a user at the keyboard
// would (kwin must run with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1). Each argument is a Linux
// input key code, pressed and released in turn; a negative one is only released, a code
// prefixed with '+' only pressed.
// Usage: dixo_kwin_fake_keys CODE...   (WAYLAND_DISPLAY set)
#include "fake-input-client-protocol.h"

#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

org_kde_kwin_fake_input *g_input = nullptr;

void global(void *, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        g_input = static_cast<org_kde_kwin_fake_input *>(wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}

void globalRemove(void *, wl_registry *, uint32_t) {}

} // namespace

int main(int argc, char **argv)
{
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "no compositor\n");
        return 1;
    }
    static const wl_registry_listener listener{global, globalRemove};
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, nullptr);
    wl_display_roundtrip(display);
    if (!g_input) {
        std::fprintf(stderr, "no fake input\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(g_input, "dixo tests", "drive the desktop in a test");
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        const bool pressOnly = argument[0] == '+';
        const long code = std::strtol(pressOnly ? argument + 1 : argument, nullptr, 10);
        if (code >= 0)
            org_kde_kwin_fake_input_keyboard_key(g_input, uint32_t(code), 1);
        if (!pressOnly)
            org_kde_kwin_fake_input_keyboard_key(g_input, uint32_t(code < 0 ? -code : code), 0);
        wl_display_roundtrip(display);
    }
    org_kde_kwin_fake_input_destroy(g_input);
    wl_registry_destroy(registry);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
