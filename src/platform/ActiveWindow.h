#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace dixo {

using WindowId = quint64;

// The window that has the keyboard focus on the desktop. Main thread only.
class ActiveWindow
{
public:
    virtual ~ActiveWindow() = default;

    // The focused top-level window, or none.
    virtual std::optional<WindowId> focusedWindow() = 0;
    // The window's class name (WM_CLASS), empty when unknown.
    virtual QString windowClass(WindowId window) = 0;
    // Asks the window manager to give the focus back to the window; false when the request
    // could not be made.
    virtual bool activate(WindowId window) = 0;
};

ActiveWindow &systemActiveWindow();

} // namespace dixo
