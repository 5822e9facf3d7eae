#pragma once

class QWindow;

namespace dixo {

// Window-manager hints the toolkit has no flag for. Apply them after the window is created
// and before it is first shown; without X11 they do nothing.
namespace PanelWindowHints {

// On every workspace (sticky).
void showOnAllWorkspaces(QWindow *window);

} // namespace PanelWindowHints

} // namespace dixo
