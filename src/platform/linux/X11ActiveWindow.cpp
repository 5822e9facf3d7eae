/*
 * Answers questions about X11 windows and activates them by asking the server afresh on each call;
 * the only state kept is a connection opened on first use. Each public method gets that
 * connection, gives up if there is none, and then sets an ErrorTrap, since a window id may name a
 * window that is already gone. EWMH root properties are consulted first where a window manager
 * matters, with plain input focus calls as the fallback. Because focus can sit on a nested child
 * window, several methods climb the window tree through parentOf, at most 16 levels.
 */
#include "platform/ActiveWindow.h"
#include "platform/linux/LinuxPlatformFactories.h"
#include "platform/linux/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace dixo {

namespace {

class X11ActiveWindow final : public ActiveWindow
{
public:
    std::optional<WindowId> focusedWindow() override
    {
        Display *display = connection();
        if (!display)
            return std::nullopt;
        x11::ErrorTrap trap(display);
        if (const Window active = activeWindowProperty(display); active != 0)
            return active;
        // Without an EWMH window manager, the input focus itself.
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        if (focus == None || focus == PointerRoot)
            return std::nullopt;
        // The focused window may be a child inside an application's window, so climb to the one
        // directly below the root.
        return topLevel(display, focus);
    }

    QString windowClass(WindowId window) override
    {
        Display *display = connection();
        if (!display || window == 0)
            return {};
        x11::ErrorTrap trap(display);
        // The focus may sit on a child of the window that carries the class.
        Window current = Window(window);
        // Depth 0 asks the window itself, depth 1 its parent, and so on. The walk ends at the
        // root, or when parentOf returns 0 because the window has vanished.
        for (int depth = 0; depth < 16 && current != 0; ++depth) {
            XClassHint hint{nullptr, nullptr};
            if (XGetClassHint(display, current, &hint) != 0) {
                const QString result = QString::fromLocal8Bit(hint.res_class);
                // Xlib allocated both strings, so both are freed, and only after res_class has
                // been copied into the QString.
                XFree(hint.res_name);
                XFree(hint.res_class);
                return result;
            }
            current = parentOf(display, current);
            if (current == DefaultRootWindow(display))
                break;
        }
        return {};
    }

    bool activate(WindowId window) override
    {
        Display *display = connection();
        // exists() sets and ends a trap of its own, so it has to finish before the trap below
        // starts collecting errors.
        if (!display || window == 0 || !exists(window))
            return false;
        x11::ErrorTrap trap(display);
        const Window root = DefaultRootWindow(display);
        // A running window manager decides about focus and stacking, so it is asked by message;
        // without one the window is raised and focused directly.
        if (hasWindowManager(display)) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = Window(window);
            event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = 2;   // from a pager: the request of the user, honoured at once
            event.xclient.data.l[1] = CurrentTime;
            // The event goes to the root with the substructure masks because that is where a
            // window manager listens for such requests.
            XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        } else {
            XRaiseWindow(display, Window(window));
            XSetInputFocus(display, Window(window), RevertToParent, CurrentTime);
        }
        // Waits until the server has handled the requests. True means that none of them raised an
        // error, not that the window already has the focus.
        return trap.sync() == 0;
    }

    bool exists(WindowId window) override
    {
        Display *display = connection();
        if (!display || window == 0)
            return false;
        x11::ErrorTrap trap(display);
        XWindowAttributes attributes{};
        const bool found = XGetWindowAttributes(display, Window(window), &attributes) != 0;
        // A destroyed window raises BadWindow, which the trap absorbs and sync() reports.
        return trap.sync() == 0 && found;
    }

    bool hasFocus(WindowId window) override
    {
        Display *display = connection();
        if (!display || window == 0)
            return false;
        x11::ErrorTrap trap(display);
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        if (focus == None || focus == PointerRoot)
            return false;
        // Toolkits may put the focus on a child of their top-level window.
        const Window root = DefaultRootWindow(display);
        // For example, with the focus on 0x31 inside window 0x30, the first pass compares 0x31,
        // the climb gives 0x30, and the second pass matches.
        for (int depth = 0; depth < 16 && focus != 0 && focus != root; ++depth) {
            if (focus == Window(window))
                return true;
            focus = parentOf(display, focus);
        }
        return false;
    }

    bool isDialogOf(WindowId window, WindowId owner) override
    {
        Display *display = connection();
        if (!display || window == 0 || owner == 0 || window == owner)
            return false;
        x11::ErrorTrap trap(display);
        Window parent = 0;
        const bool transient = XGetTransientForHint(display, Window(window), &parent) != 0;
        // Only the direct owner counts: a dialog opened by another dialog belongs to that dialog,
        // not to the window behind it.
        return trap.sync() == 0 && transient && parent == Window(owner);
    }

private:
    Display *connection() { return m_display.get(); }

    // Reads a property holding a single window id. Returns 0 when the property is missing, has
    // another type or format, or cannot be read. Callers hold an ErrorTrap, since the window asked
    // may no longer exist.
    static Window windowProperty(Display *display, Window window, const char *name)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        Window result = 0;
        if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, XA_WINDOW,
                               &type, &format, &count, &after, &data) == Success
            && data && type == XA_WINDOW && format == 32 && count == 1) {
            // Xlib hands out 32-bit items as an array of longs, even where a long has 64 bits,
            // hence this cast.
            result = *reinterpret_cast<unsigned long *>(data);
        }
        if (data)
            XFree(data);
        return result;
    }

    static Window activeWindowProperty(Display *display)
    {
        return windowProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW");
    }

    // The root property names a check window, which must carry the same property naming itself. A
    // value left behind by a window manager that has ended fails the second read, which gives 0 or
    // another id instead of check.
    static bool hasWindowManager(Display *display)
    {
        const Window check = windowProperty(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK");
        return check != 0 && windowProperty(display, check, "_NET_SUPPORTING_WM_CHECK") == check;
    }

    // Returns 0 both for the root, which has no parent, and when the query fails, so loops can
    // treat 0 as the end.
    static Window parentOf(Display *display, Window window)
    {
        Window root = 0;
        Window parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        return parent;
    }

    // Example: for focus 0x52 inside 0x51 inside 0x50, a child of the root, two climbs lead to
    // 0x50, which is returned. If a query fails, the last window reached is the answer.
    static Window topLevel(Display *display, Window window)
    {
        const Window root = DefaultRootWindow(display);
        Window current = window;
        for (int depth = 0; depth < 16; ++depth) {
            const Window parent = parentOf(display, current);
            if (parent == 0 || parent == root)
                return current;
            current = parent;
        }
        return current;
    }

    x11::LazyDisplay m_display;
};

} // namespace

std::unique_ptr<ActiveWindow> createX11ActiveWindow()
{
    return std::make_unique<X11ActiveWindow>();
}

} // namespace dixo
