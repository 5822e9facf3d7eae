// A tiny X11 client for the desktop tests: one window with a class of the test's choosing
// that reports on standard output, one line each,
//   ready 0x<window>             once it is mapped (it takes the input focus then)
//   key <keysym> <state>         every key press it receives
//   paste <chord> <hex>|none     what CLIPBOARD held when Control+V or Control+Shift+V came,
//                                or PRIMARY when Shift+Insert came (as xterm reads it)
//   focus in|out                 focus changes
// With --clipboard-manager it is a clipboard manager instead (no window is shown): it owns
// CLIPBOARD_MANAGER, and on SAVE_TARGETS copies the clipboard's text, serves it from then on
// and reports
//   saved <hex>|none
// Usage: dixo_paste_target [--class CLASS] [--no-focus] [--clipboard-manager]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Two lower-case digits for each byte, high half first, so "v" (0x76) becomes "76". Line breaks
// and zero bytes in the pasted text can't break up the one-line reports this way.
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

// Both modes share one window and one event loop. Reading a selection takes two steps:
// XConvertSelection asks the owner for the text, and a later SelectionNotify says whether it was
// put into the window's property. The loop has no exit of its own, so the client runs until it is
// killed or loses the display.
int main(int argc, char **argv)
{
    std::string windowClass = "DixoPasteTarget";
    bool takeFocus = true;
    bool manager = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--class") == 0 && i + 1 < argc)
            windowClass = argv[++i];
        else if (std::strcmp(argv[i], "--no-focus") == 0)
            takeFocus = false;
        else if (std::strcmp(argv[i], "--clipboard-manager") == 0)
            manager = true;
    }
    // A pipe would make standard output fully buffered, and the test would wait for lines still
    // held here. Line buffering sends each report as soon as it is complete.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 300, 120, 0, 0,
                                              WhitePixel(display, DefaultScreen(display)));
    // The class is set before the window is mapped, so it is already there for whoever looks at
    // the new window.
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
    // StructureNotifyMask brings the MapNotify that "ready" hangs on. The selection events need no
    // mask; they are sent to the window regardless.
    XSelectInput(display, window, KeyPressMask | StructureNotifyMask | FocusChangeMask | ExposureMask);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    // The property on our own window in which the selection's owner leaves the converted text.
    const Atom property = XInternAtom(display, "DIXO_PASTE", False);
    const Atom clipboardManager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
    const Atom saveTargets = XInternAtom(display, "SAVE_TARGETS", False);
    const Atom targets = XInternAtom(display, "TARGETS", False);
    // Kept from the key press until its SelectionNotify arrives. There is one slot, so a second
    // chord pressed before the first answer replaces the name that is reported.
    std::string chord;
    std::string saved;
    // The SAVE_TARGETS request that is still owed its reply; a copy, because the event it came in
    // is gone by the time the text arrives.
    XSelectionRequestEvent saveRequest{};
    if (manager) {
        // The window is never mapped in this mode, but it still has to exist to own selections and
        // to receive the text. With no MapNotify to wait for, "ready" is printed right here.
        XSetSelectionOwner(display, clipboardManager, window, CurrentTime);
        std::printf("ready 0x%lx\n", window);
    } else {
        XMapWindow(display, window);
    }

    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
        case MapNotify:
            // Focus can only be given to a viewable window, so this waits for MapNotify instead of
            // following XMapWindow directly.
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
            // Index 0 is the key without modifiers, so Control+Shift+V still gives XK_v and
            // matches below. The state is printed as a number: Shift is 1 and Control 4, which
            // makes that chord "key v 5".
            const KeySym sym = XLookupKeysym(&event.xkey, 0);
            const char *symName = XKeysymToString(sym);
            std::printf("key %s %u\n", symName ? symName : "?", event.xkey.state);
            if (sym == XK_v && (event.xkey.state & ControlMask)) {
                chord = (event.xkey.state & ShiftMask) ? "ctrl+shift+v" : "ctrl+v";
                // Only asks for the text; the "paste" line is printed when the SelectionNotify
                // comes in.
                XConvertSelection(display, clipboard, utf8, property, window, event.xkey.time);
            } else if (sym == XK_Insert && (event.xkey.state & ShiftMask)) {
                chord = "shift+insert";
                XConvertSelection(display, XA_PRIMARY, utf8, property, window, event.xkey.time);
            }
            break;
        }
        case SelectionRequest: {
            const XSelectionRequestEvent &request = event.xselectionrequest;
            XSelectionEvent reply{};
            reply.type = SelectionNotify;
            reply.requestor = request.requestor;
            reply.selection = request.selection;
            reply.target = request.target;
            reply.time = request.time;
            // None tells the requestor that the conversion was refused. It stays so for any
            // selection or target that the branches below don't serve.
            reply.property = None;
            if (request.selection == clipboardManager && request.target == saveTargets) {
                // Answered once the text is ours.
                saveRequest = request;
                // The break that follows skips the reply at the end of this case. The client that
                // asked for the save is told only once the text has been copied, since it may exit
                // as soon as it hears back.
                XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
                break;
            }
            if (request.selection == clipboard && request.target == utf8) {
                XChangeProperty(display, request.requestor, request.property, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char *>(saved.data()), int(saved.size()));
                reply.property = request.property;
            } else if (request.selection == clipboard && request.target == targets) {
                // Xlib takes 32-bit property data as an array of long, which an array of Atom
                // matches, also where long has 64 bits.
                const Atom offered[] = {targets, utf8};
                XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char *>(offered), 2);
                reply.property = request.property;
            }
            XSendEvent(display, request.requestor, False, 0, reinterpret_cast<XEvent *>(&reply));
            XFlush(display);
            break;
        }
        case SelectionNotify: {
            if (manager) {
                Atom type = 0;
                int format = 0;
                unsigned long count = 0;
                unsigned long after = 0;
                unsigned char *data = nullptr;
                // With None the clipboard had no owner or no text to give: data stays null, "none"
                // is reported and an empty text is served from then on.
                if (event.xselection.property != None)
                    XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                                       &count, &after, &data);
                saved.assign(data ? reinterpret_cast<const char *>(data) : "", data ? count : 0);
                std::printf("saved %s\n", data ? hex(data, count).c_str() : "none");
                if (data)
                    XFree(data);
                // Ownership is taken only after the text was read. Taken earlier, the request for
                // the text would have come back to this window instead of going to the client that
                // holds it.
                XSetSelectionOwner(display, clipboard, window, CurrentTime);
                XSelectionEvent reply{};
                reply.type = SelectionNotify;
                reply.requestor = saveRequest.requestor;
                reply.selection = saveRequest.selection;
                reply.target = saveRequest.target;
                reply.property = saveRequest.property;
                reply.time = saveRequest.time;
                // Sent last, after the change of owner, so the clipboard is already served from
                // here when the client reads the answer.
                XSendEvent(display, saveRequest.requestor, False, 0, reinterpret_cast<XEvent *>(&reply));
                XFlush(display);
                break;
            }
            if (event.xselection.property == None) {
                std::printf("paste %s none\n", chord.c_str());
                break;
            }
            Atom type = 0;
            int format = 0;
            unsigned long count = 0;
            unsigned long after = 0;
            unsigned char *data = nullptr;
            // The length counts 32-bit units, so up to 4 MiB is read, and True deletes the
            // property once it has been read to its end. An empty text still gives a non-null
            // pointer and prints as empty hex, unlike "none".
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
