#include "platform/PanelShell.h"
#include "platform/linux/LinuxPlatformFactories.h"

#include <QGuiApplication>
#include <QList>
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

constexpr unsigned long kAllDesktops = 0xFFFFFFFFUL;

// A property of 32-bit items, each in the low half of a long.
QList<unsigned long> longs(Display *display, Window window, Atom property, Atom type)
{
    QList<unsigned long> values;
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 64, False, type, &actualType, &format, &count, &after,
                           &data) == Success && data) {
        if (format == 32) {
            const auto *items = reinterpret_cast<const unsigned long *>(data);
            for (unsigned long i = 0; i < count; ++i)
                values.append(items[i] & 0xFFFFFFFFUL);
        }
        XFree(data);
    }
    return values;
}

// A utility window on every workspace, outside task bars and pagers; the toolkit has no flag
// for that.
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

        // Sticky, and in no task bar or pager: added to the state list where missing (the
        // window may be shown again); the toolkit keeps foreign entries when it writes its own.
        const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
        const QList<unsigned long> present = longs(display, id, state, XA_ATOM);
        QList<long> added;
        for (const char *name : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
            const Atom atom = XInternAtom(display, name, False);
            if (!present.contains(atom))
                added.append(static_cast<long>(atom));
        }
        if (!added.isEmpty())
            XChangeProperty(display, id, state, XA_ATOM, 32, PropModeAppend,
                            reinterpret_cast<const unsigned char *>(added.constData()), static_cast<int>(added.size()));
        XFlush(display);
    }

    // A window manager that keeps the panel on one workspace despite the sticky hint (i3)
    // is asked to move it to the workspace being shown.
    void bringForward(QWindow *window) override
    {
        Display *display = x11Display();
        if (!display || !window || !window->isVisible())
            return;
        const Window id = static_cast<Window>(window->winId());
        const Window root = DefaultRootWindow(display);
        const QList<unsigned long> current = longs(display, root, XInternAtom(display, "_NET_CURRENT_DESKTOP", False), XA_CARDINAL);
        const Atom desktopAtom = XInternAtom(display, "_NET_WM_DESKTOP", False);
        const QList<unsigned long> desktop = longs(display, id, desktopAtom, XA_CARDINAL);
        if (current.isEmpty() || desktop.isEmpty() || desktop.first() == kAllDesktops || desktop.first() == current.first())
            return;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = id;
        event.xclient.message_type = desktopAtom;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(current.first());
        event.xclient.data.l[1] = 2; // on behalf of the user
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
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
