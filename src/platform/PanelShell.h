#pragma once

class QWindow;

namespace dixo {

// How the panel window lives on the desktop: hints for the window manager, or a surface role
// of the compositor. Main thread only.
class PanelShell
{
public:
    virtual ~PanelShell() = default;

    // Called once the window is created and before each time it is shown.
    virtual void prepare(QWindow *window) = 0;
    // Called when the shown panel is brought forward again for a new recording.
    virtual void bringForward(QWindow *window) { static_cast<void>(window); }
    // True when the panel gets the keyboard focus as it appears (a normal window on a
    // Wayland compositor): keys typed then reach the in-application monitor, and the compositor
    // gives the focus back to the previous window when the panel closes.
    virtual bool takesFocusOnShow() const = 0;
    // Whether the window manager gives the shown window a title bar, and with it a way to
    // close it; an overlay surface has none, and the panel then offers its own.
    virtual bool hasTitleBar(QWindow *) const { return true; }
};

PanelShell &systemPanelShell();

} // namespace dixo
