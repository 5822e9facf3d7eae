#include "platform/AccessibilityTrust.h"
#include "platform/SyntheticKeyboard.h"
#include "platform/linux/LinuxPlatformFactories.h"
#include "platform/linux/X11Connection.h"

#include <QVarLengthArray>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace dixo {

namespace {

class X11SyntheticKeyboard final : public SyntheticKeyboard
{
public:
    bool modifiersHeld() override
    {
        Display *display = connection();
        if (!display)
            return false;
        char keys[32] = {};
        XQueryKeymap(display, keys);
        for (int code = 8; code < 256; ++code) {
            if (!(keys[code / 8] & (1 << (code % 8))))
                continue;
            const KeySym sym = XkbKeycodeToKeysym(display, KeyCode(code), 0, 0);
            if (IsModifierKey(sym) && sym != XK_Num_Lock)
                return true;
        }
        return false;
    }

    bool postPaste(PasteChord chord) override
    {
        Display *display = connection();
        if (!display)
            return false;
        QVarLengthArray<KeyCode, 3> modifiers;
        if (chord != PasteChord::shiftInsert)
            modifiers << XKeysymToKeycode(display, XK_Control_L);
        if (chord != PasteChord::controlV)
            modifiers << XKeysymToKeycode(display, XK_Shift_L);
        const KeyCode key = XKeysymToKeycode(display, chord == PasteChord::shiftInsert ? XK_Insert : XK_v);
        if (key == 0 || modifiers.contains(KeyCode(0)))
            return false;
        x11::ErrorTrap trap(display);
        // X11 carries modifiers as key events of their own, not as flags of the key.
        for (const KeyCode modifier : modifiers)
            XTestFakeKeyEvent(display, modifier, True, CurrentTime);
        XTestFakeKeyEvent(display, key, True, CurrentTime);
        XTestFakeKeyEvent(display, key, False, CurrentTime);
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
            XTestFakeKeyEvent(display, *it, False, CurrentTime);
        return trap.sync() == 0;
    }

private:
    Display *connection() { return m_display.get(); }

    x11::LazyDisplay m_display;
};

// On X11 any client may post synthetic input once the server offers XTEST. On a Wayland
// session XTEST reaches only the X11 clients of XWayland, and a paste into a native window
// would be reported without having happened, so the text is only copied there.
class X11AccessibilityTrust final : public AccessibilityTrust
{
public:
    bool isProcessTrusted() override
    {
        if (x11::isWaylandSession())
            return false;
        // Asked afresh each time: the display may come and go while the program runs.
        Display *display = x11::openDisplay();
        if (!display)
            return false;
        int opcode = 0;
        int event = 0;
        int error = 0;
        const bool trusted = XQueryExtension(display, "XTEST", &opcode, &event, &error);
        XCloseDisplay(display);
        return trusted;
    }
};

} // namespace

std::unique_ptr<SyntheticKeyboard> createX11SyntheticKeyboard()
{
    return std::make_unique<X11SyntheticKeyboard>();
}

std::unique_ptr<AccessibilityTrust> createX11AccessibilityTrust()
{
    return std::make_unique<X11AccessibilityTrust>();
}

} // namespace dixo
