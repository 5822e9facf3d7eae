/*
 * Builds the history window and its view model on the first call to show and reuses both
 * afterwards. Each call replaces the insert callback, reloads the entries and only then brings the
 * window forward. The controller owns the view model as its QObject parent, and deletes the
 * parentless view itself.
 */
#include "history/HistoryWindowController.h"

#include "common/HideOnClose.h"

#include "history/HistoryViewModel.h"
#include "panel/QmlModule.h"

#include <QEvent>
#include <QGuiApplication>
#include <QQuickView>
#include <QScreen>

namespace dixo {

HistoryWindowController &HistoryWindowController::shared()
{
    // On the heap, so no static destructor tears down a window after the application object has
    // gone.
    static auto *instance = new HistoryWindowController;
    return *instance;
}

HistoryWindowController::HistoryWindowController(QObject *parent) : QObject(parent) {}

HistoryWindowController::~HistoryWindowController()
{
    // Runs before QObject deletes its children, so the view goes before the view model its QML
    // uses.
    delete m_window.data();
}

QQuickWindow *HistoryWindowController::window() const
{
    return m_window.data();
}

void HistoryWindowController::show(HistoryStore &store, std::function<void(const QString &)> insert)
{
    // The store counts only when the window is built; later calls keep the view model's first one.
    if (!m_window) {
        linkQmlModule();
        m_viewModel = new HistoryViewModel(store, this);
        auto *view = new QQuickView;
        view->setTitle(QStringLiteral("Dixo — Historial"));
        view->resize(QSize(520, 560));
        view->setMinimumSize(QSize(380, 320));
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        // Has to precede setSource, which creates the root object with these properties.
        view->setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(m_viewModel)}});
        view->setSource(QUrl(QStringLiteral("qrc:/qt-project.org/imports/Dixo/HistoryView.qml")));
        for (const QQmlError &error : view->errors())
            qWarning("history view: %s", qPrintable(error.toString()));
        connect(m_viewModel, &HistoryViewModel::insertRequested, view, &QWindow::hide);
        HideOnClose::install(view);
        // Half of 520 × 560 is taken off the centre: an available area of 1920 × 1040 at the
        // origin puts the window at (699, 239).
        if (QScreen *screen = view->screen() ? view->screen() : QGuiApplication::primaryScreen())
            view->setPosition(screen->availableGeometry().center() - QPoint(260, 280));
        m_window = view;
    }
    m_viewModel->onInsert = std::move(insert);
    m_viewModel->reload();
    HideOnClose::bringForward(m_window);
}

} // namespace dixo
