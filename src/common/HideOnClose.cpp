#include "common/HideOnClose.h"

#include <QEvent>
#include <QWindow>

namespace dixo {

HideOnClose::HideOnClose(QWindow *window) : QObject(window) {}

void HideOnClose::install(QWindow *window)
{
    window->installEventFilter(new HideOnClose(window));
}

void HideOnClose::bringForward(QWindow *window)
{
    window->show();
    window->raise();
    window->requestActivate();
}

bool HideOnClose::eventFilter(QObject *watched, QEvent *event)
{
    // The type first, and no cast: a window being destroyed is no QWindow any more.
    if (event->type() == QEvent::Close && watched == parent()) {
        event->ignore();
        static_cast<QWindow *>(watched)->hide();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace dixo
