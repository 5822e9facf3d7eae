#include "panel/PanelWindowPool.h"

#include <QColor>
#include <QCoreApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>

#include <utility>
#include <vector>

namespace dixo {

namespace {

std::vector<QPointer<QQuickView>> &spares()
{
    static std::vector<QPointer<QQuickView>> windows = [] {
        // Kept windows go with the application, while their connection is still open.
        qAddPostRoutine([] {
            for (const QPointer<QQuickView> &view : std::exchange(spares(), {}))
                delete view.data();
        });
        return std::vector<QPointer<QQuickView>>();
    }();
    return windows;
}

QQuickView *makeWindow()
{
    auto *view = new QQuickView;
    // Kept while hidden: showing the panel again reuses the context and the scene graph.
    view->setPersistentGraphics(true);
    view->setPersistentSceneGraph(true);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setColor(QColor(0xec, 0xec, 0xec));
    // An empty host for each panel's content, which comes and goes with the panel.
    view->setContent(QUrl(), nullptr, new QQuickItem);
    return view;
}

} // namespace

QQuickView *PanelWindowPool::take()
{
    auto &kept = spares();
    while (!kept.empty()) {
        QPointer<QQuickView> view = kept.back();
        kept.pop_back();
        if (view)
            return view;
    }
    return makeWindow();
}

void PanelWindowPool::giveBack(QQuickView *window)
{
    if (!window)
        return;
    window->hide();
    spares().emplace_back(window);
}

int PanelWindowPool::spareCount()
{
    int count = 0;
    for (const QPointer<QQuickView> &view : spares())
        count += view ? 1 : 0;
    return count;
}

} // namespace dixo
