#include "panel/TranscriptionPanelController.h"

#include "common/DiagnosticLog.h"
#include "panel/QmlModule.h"
#include "panel/TranscriptionViewModel.h"
#include "platform/PanelShell.h"

#include <QGuiApplication>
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

} // namespace

TranscriptionPanelController::TranscriptionPanelController(const InputDeviceCatalogue &devices,
                                                           StepScheduler *scheduler, QObject *parent)
    : QObject(parent)
    , m_viewModel(new TranscriptionViewModel(devices, scheduler, this))
{
    linkQmlModule();
}

TranscriptionPanelController::~TranscriptionPanelController()
{
    // The window must not outlive the view model its views read.
    for (QQuickView *view : {m_panel.data(), m_closedPanel.data()}) {
        if (!view)
            continue;
        view->disconnect(this);
        if (m_closing) {
            // Discarded from onClose, inside the window's own close event: the views go now,
            // the window once its event is over.
            delete view->rootObject();
            view->deleteLater();
        } else {
            delete view;
        }
    }
}

QQuickWindow *TranscriptionPanelController::panel() const
{
    return m_panel.data();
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
        return;
    }

    auto *view = new QQuickView;
    view->setTitle(QStringLiteral("Dixo"));
    // A utility window above the others. It refuses the focus when it appears; the text
    // editor asks for it when clicked (requestKeyboardFocus).
    view->setFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::WindowDoesNotAcceptFocus);
    // Tells the window manager that this window was not asked for by a user action, so it
    // is not given the focus on mapping (_NET_WM_USER_TIME 0).
    view->setProperty("_q_showWithoutActivating", true);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setColor(QColor(0xec, 0xec, 0xec));
    view->resize(panelWidth, panelHeight);
    view->setMinimumSize(QSize(panelWidth, 500));
    view->setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(m_viewModel)},
                                {QStringLiteral("accessibilityTrusted"), m_accessibilityTrusted}});
    view->setSource(contentViewUrl());
    if (view->status() == QQuickView::Error) {
        for (const QQmlError &error : view->errors())
            qWarning("%s", qPrintable(error.toString()));
    }
    if (QQuickItem *root = view->rootObject())
        connect(root, SIGNAL(editorPressed()), this, SLOT(requestKeyboardFocus()));

    // By name: the signal's argument type is private to Qt Quick.
    connect(view, SIGNAL(closing(QQuickCloseEvent*)), this, SLOT(windowWillClose()));
    connect(view, &QWindow::activeChanged, view, [view] {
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
}

void TranscriptionPanelController::close()
{
    if (m_panel)
        m_panel->close();
}

void TranscriptionPanelController::setAccessibilityTrusted(bool trusted)
{
    m_accessibilityTrusted = trusted;
    if (m_panel && m_panel->rootObject())
        m_panel->rootObject()->setProperty("accessibilityTrusted", trusted);
}

void TranscriptionPanelController::requestKeyboardFocus()
{
    if (!m_panel)
        return;
    m_panel->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    m_panel->requestActivate();
}

void TranscriptionPanelController::windowWillClose()
{
    // This writer never creates the log file.
    log.ifFileExists(QStringLiteral("windowWillClose triggered"));
    m_viewModel->cancelReveal();
    m_viewModel->setMagicPhase(MagicPhase::idle);
    m_viewModel->setShowSparkles(false);
    // Let go of the window before onClose: its owner may discard this controller there.
    if (QQuickView *view = m_panel.data()) {
        view->disconnect(this);
        view->deleteLater();
        m_closedPanel = view;
    }
    m_panel = nullptr;
    // onClose may discard this controller, inside this close sequence.
    const QPointer<TranscriptionPanelController> alive(this);
    m_closing = true;
    m_viewModel->callClose();
    if (alive)
        m_closing = false;
}

} // namespace dixo
