// A tiny X11 client for the desktop tests: one window with a class of the test's choosing
// that reports on standard output, one line each,
//   ready 0x<window>             once it is mapped (it takes the input focus then)
//   key <keysym> <state>         every key press it receives
//   paste <chord> <hex>|none     what CLIPBOARD held when Control+V or Control+Shift+V came
//   focus in|out                 focus changes
// Usage: dixo_paste_target [--class CLASS] [--no-focus]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string hex(const unsigned char *data, unsigned long length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned long i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    std::string windowClass = "DixoPasteTarget";
    bool takeFocus = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--class") == 0 && i + 1 < argc)
            windowClass = argv[++i];
        else if (std::strcmp(argv[i], "--no-focus") == 0)
            takeFocus = false;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);

    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 300, 120, 0, 0,
                                              WhitePixel(display, DefaultScreen(display)));
    XClassHint hint;
    std::string name = windowClass;
    hint.res_name = name.data();
    hint.res_class = windowClass.data();
    XSetClassHint(display, window, &hint);
    XStoreName(display, window, windowClass.c_str());
    XWMHints wmHints{};
    wmHints.flags = InputHint;
    wmHints.input = True;
    XSetWMHints(display, window, &wmHints);
    XSelectInput(display, window, KeyPressMask | StructureNotifyMask | FocusChangeMask | ExposureMask);
    XMapWindow(display, window);

    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom property = XInternAtom(display, "DIXO_PASTE", False);
    std::string chord;

    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
        case MapNotify:
            if (takeFocus)
                XSetInputFocus(display, window, RevertToParent, CurrentTime);
            std::printf("ready 0x%lx\n", window);
            break;
        case FocusIn:
            std::printf("focus in\n");
            break;
        case FocusOut:
            std::printf("focus out\n");
            break;
        case KeyPress: {
            const KeySym sym = XLookupKeysym(&event.xkey, 0);
            const char *symName = XKeysymToString(sym);
            std::printf("key %s %u\n", symName ? symName : "?", event.xkey.state);
            if (sym == XK_v && (event.xkey.state & ControlMask)) {
                chord = (event.xkey.state & ShiftMask) ? "ctrl+shift+v" : "ctrl+v";
                XConvertSelection(display, clipboard, utf8, property, window, event.xkey.time);
            }
            break;
        }
        case SelectionNotify: {
            if (event.xselection.property == None) {
                std::printf("paste %s none\n", chord.c_str());
                break;
            }
            Atom type = 0;
            int format = 0;
            unsigned long count = 0;
            unsigned long after = 0;
            unsigned char *data = nullptr;
            XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                               &after, &data);
            std::printf("paste %s %s\n", chord.c_str(), data ? hex(data, count).c_str() : "none");
            if (data)
                XFree(data);
            break;
        }
        default:
            break;
        }
    }
}
