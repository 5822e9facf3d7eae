#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace dixo {

using WindowId = quint64;

// The window that has the keyboard focus on the desktop. Main thread only. Where windows of
// other clients cannot be seen (native Wayland), focusedWindow() answers none, so no window
// is ever remembered and the other operations are not asked.
class ActiveWindow
{
public:
    virtual ~ActiveWindow() = default;

    // The focused top-level window, or none.
    virtual std::optional<WindowId> focusedWindow() = 0;
    // The window's class name (WM_CLASS), empty when unknown.
    virtual QString windowClass(WindowId window) = 0;
    // Asks the window manager to give the focus back to the window; false when the request
    // could not be made. A true answer does not mean that the focus moved (a window manager
    // takes the request even for a window that is gone): ask hasFocus afterwards.
    virtual bool activate(WindowId window) = 0;
    // Whether the window still exists (it may have been closed since it was remembered).
    virtual bool exists(WindowId window) = 0;
    // Whether the keyboard focus is in the window (or in one of its children) now, as the
    // display server has it, not as the window manager last announced it.
    virtual bool hasFocus(WindowId window) = 0;
    // Whether `window` is a dialog that `owner` opened (X11: its WM_TRANSIENT_FOR), such as a
    // terminal's "paste this?" question. False where that cannot be known.
    virtual bool isDialogOf(WindowId window, WindowId owner)
    {
        Q_UNUSED(window);
        Q_UNUSED(owner);
        return false;
    }
};

ActiveWindow &systemActiveWindow();

} // namespace dixo
