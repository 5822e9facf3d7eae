#include "panel/TranscriptionPanelController.h"

#include "common/DiagnosticLog.h"
#include "panel/PanelWindowPool.h"
#include "panel/QmlModule.h"
#include "panel/QuickRenderer.h"
#include "panel/TranscriptionViewModel.h"
#include "platform/PanelShell.h"

#include <QEvent>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

namespace dixo {

namespace {

const LogChannel log{QStringLiteral("PanelController")};

constexpr int kBottomEdgeBelowTop = 580;

const QUrl &contentViewUrl()
{
    static const QUrl url(QStringLiteral("qrc:/qt-project.org/imports/Dixo/TranscriptionContentView.qml"));
    return url;
}

// The content view's component, compiled once per window's engine.
QQmlComponent *contentComponent(QQmlEngine *engine)
{
    const QString name = QStringLiteral("dixoPanelContent");
    if (auto *known = engine->findChild<QQmlComponent *>(name, Qt::FindDirectChildrenOnly))
        return known;
    auto *component = new QQmlComponent(engine, contentViewUrl(), QQmlComponent::PreferSynchronous, engine);
    component->setObjectName(name);
    return component;
}

} // namespace

TranscriptionPanelController::TranscriptionPanelController(const InputDeviceCatalogue &devices,
                                                           StepScheduler *scheduler, QObject *parent)
    : QObject(parent)
    , m_viewModel(new TranscriptionViewModel(devices, scheduler, this))
{
    linkQmlModule();
    // Before the first Qt Quick window, if the program has not chosen yet.
    QuickRenderer::choose();
}

TranscriptionPanelController::~TranscriptionPanelController()
{
    // The views must not outlive the view model they read.
    releaseWindow();
    delete m_content.data();
}

QQuickWindow *TranscriptionPanelController::panel() const
{
    return m_panel.data();
}

QQuickItem *TranscriptionPanelController::content() const
{
    return m_panel ? m_content.data() : nullptr;
}

QPoint TranscriptionPanelController::panelPosition(const QRect &availableArea)
{
    const int x = availableArea.x() + availableArea.width() / 2 - panelWidth / 2;
    const int y = availableArea.y() + kBottomEdgeBelowTop - panelHeight;
    return {x, y};
}

void TranscriptionPanelController::show()
{
    if (m_panel) {
        m_panel->show();
        m_panel->raise();
        systemPanelShell().bringForward(m_panel);
        updateCloseButton();
        return;
    }

    QQuickView *view = PanelWindowPool::take();
    view->setTitle(QStringLiteral("Dixo"));
    // A utility window above the others. It refuses the focus when it appears; the text
    // editor asks for it when clicked (requestKeyboardFocus).
    view->setFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::WindowDoesNotAcceptFocus);
    // Tells the window manager that this window was not asked for by a user action, so it
    // is not given the focus on mapping (_NET_WM_USER_TIME 0).
    view->setProperty("_q_showWithoutActivating", true);
    view->resize(panelWidth, panelHeight);
    view->setMinimumSize(QSize(panelWidth, 500));

    QQuickItem *host = view->rootObject();
    QQmlComponent *component = contentComponent(view->engine());
    QObject *created = component->createWithInitialProperties(
        {{QStringLiteral("viewModel"), QVariant::fromValue(m_viewModel)},
         {QStringLiteral("accessibilityTrusted"), m_accessibilityTrusted}},
        view->rootContext());
    if (component->isError()) {
        for (const QQmlError &error : component->errors())
            qWarning("%s", qPrintable(error.toString()));
    }
    m_content = qobject_cast<QQuickItem *>(created);
    if (m_content) {
        // Found through the window's root (findChild), sized with it.
        m_content->setParent(host);
        m_content->setParentItem(host);
        m_content->setSize(host->size());
        connect(host, &QQuickItem::widthChanged, m_content, [content = m_content.data(), host] { content->setWidth(host->width()); });
        connect(host, &QQuickItem::heightChanged, m_content, [content = m_content.data(), host] { content->setHeight(host->height()); });
        connect(m_content, SIGNAL(editorPressed()), this, SLOT(requestKeyboardFocus()));
        connect(m_content, SIGNAL(closeRequested()), this, SLOT(close()));
    } else {
        delete created;
    }

    view->installEventFilter(this);
    connect(view, &QWindow::activeChanged, this, [view] {
        // Back to refusing the focus once the user leaves, so a later show cannot take it.
        if (!view->isActive())
            view->setFlag(Qt::WindowDoesNotAcceptFocus, true);
    });

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        view->setPosition(panelPosition(screen->availableGeometry()));

    view->create();
    systemPanelShell().prepare(view);
    view->show();
    m_panel = view;
    updateCloseButton();
}

void TranscriptionPanelController::updateCloseButton()
{
    // Without the window manager's title bar (an overlay surface) the panel shows its own.
    if (m_content && m_panel)
        m_content->setProperty("showsCloseButton", !systemPanelShell().hasTitleBar(m_panel));
}

void TranscriptionPanelController::close()
{
    if (m_panel)
        m_panel->close();
}

void TranscriptionPanelController::setAccessibilityTrusted(bool trusted)
{
    m_accessibilityTrusted = trusted;
    if (m_content)
        m_content->setProperty("accessibilityTrusted", trusted);
}

void TranscriptionPanelController::requestKeyboardFocus()
{
    if (!m_panel)
        return;
    m_panel->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    m_panel->requestActivate();
}

bool TranscriptionPanelController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close && watched == m_panel.data()) {
        // Not passed on: the toolkit would destroy the window, which is kept instead.
        event->ignore();
        windowWillClose();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void TranscriptionPanelController::releaseWindow()
{
    QQuickView *view = m_panel.data();
    m_panel = nullptr;
    if (!view)
        return;
    view->removeEventFilter(this);
    view->disconnect(this);
    if (m_content) {
        // Possibly called from one of its own handlers (the insert button): it goes once
        // that is over, and takes nothing more from the window meanwhile.
        m_content->setVisible(false);
        m_content->setParentItem(nullptr);
        m_content->deleteLater();
    }
    PanelWindowPool::giveBack(view);
}

void TranscriptionPanelController::windowWillClose()
{
    // This writer never creates the log file.
    log.ifFileExists(QStringLiteral("windowWillClose triggered"));
    m_viewModel->cancelReveal();
    m_viewModel->setMagicPhase(MagicPhase::idle);
    m_viewModel->setShowSparkles(false);
    // Let go of the window before onClose: its owner may discard this controller there.
    releaseWindow();
    m_viewModel->callClose();
}

} // namespace dixo
