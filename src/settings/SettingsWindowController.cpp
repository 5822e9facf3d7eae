/*
 * Makes the settings window on first use and shows that same one afterwards. A first show runs
 * makeWindow and then bringForward; while the window exists, a later one runs bringForward alone.
 * makeWindow builds two view models on the given account service, hands them to the QML page and
 * stores the window last. Account news from elsewhere reaches the form only when it concerns the
 * service the form was built on, compared by address.
 */
#include "settings/SettingsWindowController.h"

#include "common/HideOnClose.h"

#include "dictation/DictationManager.h"
#include "panel/QmlModule.h"
#include "settings/EnginesViewModel.h"
#include "settings/SettingsViewModel.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

namespace dixo {

namespace {

const QUrl &settingsViewUrl()
{
    static const QUrl url(QStringLiteral("qrc:/qt-project.org/imports/Dixo/SettingsPages.qml"));
    return url;
}

} // namespace

SettingsWindowController &SettingsWindowController::shared()
{
    // Lives until the process ends, like the window it holds.
    static auto *instance = new SettingsWindowController;
    return *instance;
}

SettingsWindowController::SettingsWindowController(QObject *parent) : QObject(parent) {}

SettingsWindowController::~SettingsWindowController()
{
    // The view has no parent, so it is deleted by hand. This runs before the QObject base deletes
    // its children, so the QML page goes while the view models it was given still exist.
    delete m_window.data();
}

void SettingsWindowController::show(DictationManager &manager)
{
    if (m_window) {
        bringForward();
        return;
    }
    // The callbacks are copied into view models that can outlast the manager; the weak pointer
    // turns them into no-ops once it is destroyed.
    QPointer<DictationManager> weak(&manager);
    SettingsWiring wiring;
    wiring.auth = &manager.auth();
    wiring.permissions = &manager;
    wiring.reloadProvider = [weak] {
        if (weak)
            weak->reloadProvider();
    };
    wiring.refreshWordStats = [weak] {
        if (weak)
            weak->refreshWordStats();
    };
    show(wiring);
}

void SettingsWindowController::show(const SettingsWiring &wiring)
{
    if (!m_window)
        makeWindow(wiring);
    bringForward();
}

void SettingsWindowController::accountChanged(const AuthService &auth)
{
    if (!m_viewModel || &m_viewModel->auth() != &auth)
        return;   // a window of another account (a test's earlier one)
    m_viewModel->appear();
    // `dixo account set-key` may have stored or deleted a key the page says "guardada" for.
    if (m_engines)
        Q_EMIT m_engines->changed();
}

void SettingsWindowController::sessionEnded(const AuthService &auth, const QString &notice)
{
    if (m_viewModel && &m_viewModel->auth() == &auth)
        m_viewModel->sessionEnded(notice);
}

QQuickWindow *SettingsWindowController::window() const
{
    return m_window.data();
}

void SettingsWindowController::makeWindow(const SettingsWiring &wiring)
{
    linkQmlModule();
    m_viewModel = new SettingsViewModel(*wiring.auth, this);
    m_viewModel->reloadProvider = wiring.reloadProvider;
    m_viewModel->refreshWordStats = wiring.refreshWordStats;
    m_engines = new EnginesViewModel(*wiring.auth, this);
    m_engines->reloadProvider = wiring.reloadProvider;

    auto *view = new QQuickView;
    view->setTitle(QStringLiteral("Dixo — Ajustes"));
    // Titled and closable only: no resizing, no minimising.
    view->setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    const QSize size(windowWidth, windowHeight);
    view->resize(size);
    // Equal minimum and maximum sizes fix the window at 420 by 460.
    view->setMinimumSize(size);
    view->setMaximumSize(size);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    // The initial properties go in before setSource, which creates the root object with them; set
    // later, they would miss it.
    view->setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(m_viewModel)},
                                {QStringLiteral("engines"), QVariant::fromValue(m_engines)},
                                {QStringLiteral("manager"), QVariant::fromValue(wiring.permissions)}});
    view->setSource(settingsViewUrl());
    // A page from the resources loads synchronously, so the status can be read at once. Errors are
    // logged and the view is kept all the same.
    if (view->status() != QQuickView::Ready) {
        const auto errors = view->errors();
        for (const QQmlError &error : errors)
            qWarning("settings view: %s", qPrintable(error.toString()));
    }
    // The form takes the account as stored each time the window comes on screen.
    connect(view, &QWindow::visibleChanged, m_viewModel, [model = m_viewModel](bool visible) {
        if (visible)
            model->appear();
    });
    // Closing only hides: the next `show` brings back the same window with its form.
    HideOnClose::install(view);

    if (QScreen *screen = view->screen() ? view->screen() : QGuiApplication::primaryScreen()) {
        // Centres the window: in an available area of 1920 by 1040 at the origin the centre is
        // (959, 519), so the window goes to (749, 289).
        const QRect area = screen->availableGeometry();
        view->setPosition(area.center() - QPoint(windowWidth / 2, windowHeight / 2));
    }
    m_window = view;
}

void SettingsWindowController::bringForward()
{
    HideOnClose::bringForward(m_window);
}

} // namespace dixo
