#pragma once

class QQuickItem;
class QQuickView;

namespace dixo {

// The panel's windows, kept for the life of the process: a closed panel's window is hidden
// and handed to the next panel, so its graphics context, render thread and QML engine are
// made once instead of on every dictation (and their memory is not left behind each time).
// Main thread only.
namespace PanelWindowPool {

// A hidden window with no content but its empty host item (rootObject()); created when
// every kept window is in use.
QQuickView *take();
// Hides the window and keeps it for the next take(); the caller has removed its content.
void giveBack(QQuickView *window);
// Windows kept hidden right now.
int spareCount();

} // namespace PanelWindowPool

} // namespace dixo
