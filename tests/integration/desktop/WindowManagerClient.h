#pragma once

#include <QList>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace dixo::test {

// Another client on the test's display, in a connection of its own: it reads what the window
// manager publishes (client list, the state it accepted, workspaces) and sends it the
// requests a pager or task bar sends.
class WindowManagerClient
{
public:
    WindowManagerClient() : m_display(XOpenDisplay(nullptr)) {}
    ~WindowManagerClient()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    WindowManagerClient(const WindowManagerClient &) = delete;
    WindowManagerClient &operator=(const WindowManagerClient &) = delete;

    bool isValid() const { return m_display != nullptr; }
    Display *display() const { return m_display; }
    Window root() const { return DefaultRootWindow(m_display); }
    Atom atom(const char *name) const { return XInternAtom(m_display, name, False); }

    // A property of 32-bit items (atoms, windows, cardinals).
    QList<unsigned long> longs(Window window, const char *property) const
    {
        QList<unsigned long> result;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(m_display, window, atom(property), 0, 1024, False, AnyPropertyType, &type, &format,
                               &count, &after, &data) == Success && data) {
            if (format == 32) {
                const auto *values = reinterpret_cast<const unsigned long *>(data);
                for (unsigned long i = 0; i < count; ++i)
                    result.append(values[i] & 0xFFFFFFFFUL); // 32-bit items, sign-extended
            }
            XFree(data);
        }
        return result;
    }

    // The windows the window manager manages (what task bars and pagers list from).
    QList<unsigned long> clientList() const { return longs(root(), "_NET_CLIENT_LIST"); }
    QList<unsigned long> state(Window window) const { return longs(window, "_NET_WM_STATE"); }
    bool hasState(Window window, const char *name) const { return state(window).contains(atom(name)); }

    bool isViewable(Window window) const
    {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
    }

    // A request to the window manager about `window` (or the root), as EWMH pagers send it.
    void request(Window window, const char *message, QList<long> data) const
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = atom(message);
        event.xclient.format = 32;
        for (int i = 0; i < data.size() && i < 5; ++i)
            event.xclient.data.l[i] = data.at(i);
        XSendEvent(m_display, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync(m_display, False);
    }
    // _NET_WM_STATE: 0 remove, 1 add; from a pager (source 2).
    void requestState(Window window, int action, const char *name) const
    {
        request(window, "_NET_WM_STATE", {action, long(atom(name)), 0, 2});
    }

    // A plain application window, mapped.
    Window mapWindow(const char *title) const
    {
        const Window window = XCreateSimpleWindow(m_display, root(), 0, 0, 300, 200, 0, 0, 0);
        XStoreName(m_display, window, title);
        XMapWindow(m_display, window);
        XSync(m_display, False);
        return window;
    }

private:
    Display *m_display;
};

} // namespace dixo::test
