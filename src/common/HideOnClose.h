#pragma once

#include <QObject>

class QWindow;

namespace dixo {

// Makes closing a window only hide it, so the next show brings back the same window with
// its state. Lives as the window's child.
class HideOnClose final : public QObject
{
public:
    static void install(QWindow *window);

    // Shows the window, raised and asking for the focus.
    static void bringForward(QWindow *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit HideOnClose(QWindow *window);
};

} // namespace dixo
