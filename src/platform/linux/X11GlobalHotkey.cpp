/*
 * Grabs Control+Mod1+space on the root window and calls a handler once for each time the
 * combination is pressed. installHandler has to come before registerKey, because it opens the
 * connection and attaches a notifier to its socket; the Qt event loop then drives processEvents.
 * removeHandler closes the connection, so registering again afterwards needs installHandler first.
 */
#include "platform/GlobalHotkey.h"
#include "platform/linux/LinuxPlatformFactories.h"
#include "platform/linux/X11Connection.h"

#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace dixo {

namespace {

constexpr unsigned int kHotkeyModifiers = ControlMask | Mod1Mask;
// Modifiers that make a different combination; the lock modifiers are ignored.
constexpr unsigned int kSignificantModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// The modifier bit of NumLock depends on the server's mapping, so it is looked up. The map has 8
// rows of max_keypermod keycodes: with 4 per row, a match at index 17 lies in row 4 and gives 1 <<
// 4 = 0x10. The result is 0 when no modifier carries NumLock, and the grabs with and without it
// then coincide.
unsigned int numLockMask(Display *display)
{
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap *map = XGetModifierMapping(display);
    unsigned int mask = 0;
    if (map && numLock != 0) {
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < map->max_keypermod; ++i) {
                if (map->modifiermap[modifier * map->max_keypermod + i] == numLock)
                    mask = 1u << modifier;
            }
        }
    }
    if (map)
        XFreeModifiermap(map);
    return mask;
}

class X11GlobalHotkey final : public GlobalHotkey
{
public:
    ~X11GlobalHotkey() override
    {
        // Releasing the grab needs the connection that removeHandler closes.
        unregisterKey();
        removeHandler();
    }

    int installHandler(std::function<void()> handler) override
    {
        if (!m_display)
            m_display = x11::openDisplay();
        if (!m_display)
            return kNoDisplay;
        // Holding the keys repeats presses without releases, so a held combination counts once.
        XkbSetDetectableAutoRepeat(m_display, True, nullptr);
        m_handler = std::move(handler);
        m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_display), QSocketNotifier::Read);
        // The notifier is also the context object, so destroying it ends the link to this lambda.
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                         [this] { processEvents(); });
        return 0;
    }

    int registerKey(QString &reference) override
    {
        reference.clear();
        if (x11::isWaylandSession())
            return kWaylandSession;
        if (!m_display)
            return kNoDisplay;
        m_keyCode = XKeysymToKeycode(m_display, XK_space);
        const unsigned int numLock = numLockMask(m_display);
        const Window root = DefaultRootWindow(m_display);
        int status = 0;
        {
            x11::ErrorTrap trap(m_display);
            // Every lock state needs its own grab, or the key is dead while NumLock is on.
            for (const unsigned int locks : {0u, unsigned(LockMask), numLock, LockMask | numLock})
                XGrabKey(m_display, m_keyCode, kHotkeyModifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
            // XGrabKey has no reply, so only this sync reveals a refusal, such as BadAccess when
            // another client holds the combination.
            status = trap.sync();
            if (status != 0) {
                // One refused grab makes the whole registration fail, so the ones that succeeded
                // are given back too.
                for (const unsigned int locks : {0u, unsigned(LockMask), numLock, LockMask | numLock})
                    XUngrabKey(m_display, m_keyCode, kHotkeyModifiers | locks, root);
                trap.sync();
            }
        }
        // The syncs may have moved events from the socket into Xlib's queue, where the notifier
        // would not signal them.
        processEvents();
        if (status != 0)
            return status;
        m_grabbed = true;
        reference = QStringLiteral("0x%1/keycode %2").arg(root, 0, 16).arg(m_keyCode);
        return 0;
    }

    void unregisterKey() override
    {
        if (!m_grabbed || !m_display)
            return;
        m_grabbed = false;
        x11::ErrorTrap trap(m_display);
        // AnyModifier releases the grabs for all lock states in one request.
        XUngrabKey(m_display, m_keyCode, AnyModifier, DefaultRootWindow(m_display));
        trap.sync();
    }

    void removeHandler() override
    {
        m_handler = nullptr;
        // The notifier watches the connection's socket, so it goes before the connection is
        // closed.
        m_notifier.reset();
        if (m_display) {
            XCloseDisplay(m_display);
            m_display = nullptr;
        }
        m_grabbed = false;
    }

private:
    void processEvents()
    {
        // m_display is tested on every pass because the handler may call removeHandler, which
        // closes the connection and sets it to null.
        while (m_display && XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            // Modifiers are not compared on release, since Control or Mod1 may have been let go
            // before space.
            if (event.type == KeyRelease && event.xkey.keycode == m_keyCode) {
                m_held = false;
            } else if (event.type == KeyPress && event.xkey.keycode == m_keyCode
                       && (event.xkey.state & kSignificantModifiers) == kHotkeyModifiers && !m_held) {
                // With NumLock on 0x10, the state 0x1C masks to 0x0C (Control 0x04 plus Mod1 0x08)
                // and gets here; with Shift it masks to 0x0D and does not.
                m_held = true;
                if (m_handler) {
                    // The handler may remove this very registration.
                    auto handler = m_handler;
                    handler();
                }
            }
        }
    }

    Display *m_display = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void()> m_handler;
    unsigned int m_keyCode = 0;
    bool m_grabbed = false;
    // Set by the accepted press and cleared by the release; repeated presses in between are
    // ignored.
    bool m_held = false;
};

} // namespace

std::unique_ptr<GlobalHotkey> createX11GlobalHotkey()
{
    return std::make_unique<X11GlobalHotkey>();
}

} // namespace dixo
