#pragma once

// X11 types without the X11 headers: their macros (None, Bool, KeyPress...) clash with Qt.
typedef struct _XDisplay Display;   // NOLINT: the same declaration as Xlib's

namespace dixo::x11 {

// A new connection to the X server named by DISPLAY, or null. Never waits for a server
// that is not there.
Display *openDisplay();

// A connection of one component's own, opened on first use and closed with its owner.
class LazyDisplay
{
public:
    LazyDisplay() = default;
    ~LazyDisplay();
    LazyDisplay(const LazyDisplay &) = delete;
    LazyDisplay &operator=(const LazyDisplay &) = delete;

    // The connection, or null while no X server can be reached (tried again next time).
    Display *get();

private:
    Display *m_display = nullptr;
};

// True when the session is a Wayland one: X11 clients there see only other X11 clients.
bool isWaylandSession();

// Catches protocol errors of the calls made while it lives instead of letting Xlib's
// default handler end the process. Main thread only; traps do not nest across connections.
class ErrorTrap
{
public:
    explicit ErrorTrap(Display *display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;

    // Waits until the server has handled every request so far; the first error code, or 0.
    int sync();

private:
    Display *m_display;
};

} // namespace dixo::x11
