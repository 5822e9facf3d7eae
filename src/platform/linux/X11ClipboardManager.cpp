/*
 * Finds out whether a clipboard manager is running by checking, over a short-lived connection, if
 * the CLIPBOARD_MANAGER selection has an owner; no display means no.
 */
#include "platform/ClipboardHandover.h"
#include "platform/linux/X11Connection.h"

#include <X11/Xlib.h>

namespace dixo {

bool clipboardManagerRunning()
{
    Display *display = x11::openDisplay();
    if (!display)
        return false;
    const Window owner = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD_MANAGER", False));
    XCloseDisplay(display);
    return owner != None;
}

} // namespace dixo
