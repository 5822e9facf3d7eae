#include "panel/PanelWindowHints.h"

#include <QGuiApplication>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace dixo {

namespace {

Display *x11Display()
{
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

} // namespace

void PanelWindowHints::showOnAllWorkspaces(QWindow *window)
{
    Display *display = x11Display();
    if (!display || !window)
        return;
    const Window id = static_cast<Window>(window->winId());

    // Read by the window manager when the window is mapped: desktop 0xFFFFFFFF means all.
    const long allDesktops = 0xFFFFFFFFL;
    const Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
    XChangeProperty(display, id, desktop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&allDesktops), 1);

    // Added to the state list; the toolkit keeps foreign entries when it writes its own.
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom sticky = XInternAtom(display, "_NET_WM_STATE_STICKY", False);
    XChangeProperty(display, id, state, XA_ATOM, 32, PropModeAppend,
                    reinterpret_cast<const unsigned char *>(&sticky), 1);
    XFlush(display);
}

} // namespace dixo
