#include "platform/PanelShell.h"
#include "platform/linux/LinuxPlatformFactories.h"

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

// A utility window on every workspace; the toolkit has no flag for that.
class X11PanelShell final : public PanelShell
{
public:
    void prepare(QWindow *window) override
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

    bool takesFocusOnShow() const override { return false; }
};

// A plain toplevel: without layer-shell a Wayland client cannot place itself or refuse the
// focus, and the compositor (mutter) focuses a new window. When it closes, the compositor
// gives the focus back to the window that had it before.
class WaylandWindowPanelShell final : public PanelShell
{
public:
    void prepare(QWindow *window) override
    {
        // The focus comes anyway; the window must then accept the keys typed into it.
        if (window)
            window->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    }

    bool takesFocusOnShow() const override { return true; }
};

} // namespace

std::unique_ptr<PanelShell> createX11PanelShell()
{
    return std::make_unique<X11PanelShell>();
}

std::unique_ptr<PanelShell> createWaylandWindowPanelShell()
{
    return std::make_unique<WaylandWindowPanelShell>();
}

} // namespace dixo
