/*
 * Opens X connections and catches protocol errors. Xlib has one error handler per process, so all
 * traps share the variables below: the outermost trap installs trapError and later restores the
 * previous handler, while inner ones only count the depth.
 */
#include "platform/linux/X11Connection.h"

#include <QByteArray>
#include <QtGlobal>

#include <X11/Xlib.h>

namespace dixo::x11 {

namespace {

int g_trappedError = 0;

int trapError(Display *, XErrorEvent *event)
{
    // Keep the first error; later ones are often just its consequences.
    if (g_trappedError == 0)
        g_trappedError = event->error_code;
    return 0;
}

XErrorHandler g_previous = nullptr;
int g_depth = 0;

} // namespace

Display *openDisplay()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return nullptr;
    return XOpenDisplay(nullptr);
}

bool isWaylandSession()
{
    return qgetenv("XDG_SESSION_TYPE") == "wayland" || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

LazyDisplay::~LazyDisplay()
{
    if (m_display)
        XCloseDisplay(m_display);
}

Display *LazyDisplay::get()
{
    if (!m_display)
        m_display = openDisplay();
    return m_display;
}

ErrorTrap::ErrorTrap(Display *display) : m_display(display)
{
    // Errors of earlier requests must still reach the previous handler, so flush them out before
    // switching.
    XSync(m_display, False);
    if (g_depth++ == 0) {
        g_trappedError = 0;
        g_previous = XSetErrorHandler(trapError);
    }
}

ErrorTrap::~ErrorTrap()
{
    // Requests still under way must fail while trapError is installed.
    XSync(m_display, False);
    if (--g_depth == 0)
        XSetErrorHandler(g_previous);
}

int ErrorTrap::sync()
{
    XSync(m_display, False);
    const int error = g_trappedError;
    // Cleared so that the next sync() reports only newer errors.
    g_trappedError = 0;
    return error;
}

} // namespace dixo::x11
