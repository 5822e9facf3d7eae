#include "app/AppDelegate.h"

#include "common/DiagnosticLog.h"
#include "dictation/DictationManager.h"
#include "history/HistoryWindowController.h"
#include "platform/SecureStore.h"
#include "app/TrayIcon.h"
#include "settings/SettingsWindowController.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace dixo {

namespace {

const LogChannel appLog{QStringLiteral("AppDelegate")};

} // namespace

AppDelegate::AppDelegate(ManagerFactory makeManager, QObject *parent)
    : QObject(parent), m_makeManager(std::move(makeManager))
{
    openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    terminate = [] { QCoreApplication::quit(); };
    notify = [this](const QString &title, const QString &text) {
        if (m_statusItem)
            m_statusItem->showMessage(title, text, QSystemTrayIcon::Information, 8000);
    };
}

AppDelegate::~AppDelegate()
{
    // The controller outlives nothing that still calls back into this delegate.
    if (m_manager) {
        m_manager->onStateChange = nullptr;
        m_manager->auth().onSessionEnded = nullptr;
    }
    m_statusItem.reset();
}

void AppDelegate::applicationDidFinishLaunching()
{
    applicationDidFinishLaunching(nullptr, nullptr);
}

void AppDelegate::applicationDidFinishLaunching(std::unique_ptr<QSystemTrayIcon> shown, std::unique_ptr<QMenu> menu)
{
    // The icon is announced first, so the tray host takes it up while the controller reads
    // the keyring and connects to the sound server and the hot key. Both exist before the
    // event loop runs, so no click or "dixo toggle" can come in between.
    setupStatusItem(std::move(shown), std::move(menu));
    startController();
}

void AppDelegate::startController()
{
    m_manager = m_makeManager ? m_makeManager() : std::make_unique<DictationManager>();
    // The session may end during any request, on whatever thread ran it.
    QPointer<AppDelegate> self(this);
    m_manager->auth().onSessionEnded = [self] {
        QMetaObject::invokeMethod(
            qApp,
            [self] {
                if (self)
                    self->sessionEnded();
            },
            Qt::QueuedConnection);
    };
    m_manager->onStateChange = [self] {
        if (!self)
            return;
        self->updateIcon();
        self->buildMenu();
    };
    connect(m_manager.get(), &DictationManager::copiedWithoutPaste, this, &AppDelegate::copiedWithoutPaste);
    updateIcon();
    buildMenu();
}

void AppDelegate::copiedWithoutPaste()
{
    // The panel's "Copiar" says it at every dictation; the tray says it once per run.
    if (m_toldCopyOnly)
        return;
    m_toldCopyOnly = true;
    if (notify)
        notify(QStringLiteral("Dixo"),
               QStringLiteral("Este escritorio no deja pegar a Dixo: el texto está en el portapapeles, pégalo con Ctrl+V."));
}

void AppDelegate::accountChanged()
{
    if (!m_manager)
        return;
    // The command line has just written the keyring, so it answers again.
    m_manager->auth().store().forgetFailures();
    m_manager->auth().reloadSession();
    m_manager->reloadProvider();
    m_manager->refreshWordStats();
    SettingsWindowController::shared().accountChanged(m_manager->auth());
    buildMenu();
}

void AppDelegate::sessionEnded()
{
    if (!m_manager)
        return;
    const QString notice = QStringLiteral("Sesión caducada: vuelve a iniciar sesión en Ajustes.");
    appLog(QStringLiteral("The service ended the session; signed out"));
    m_notice = notice;
    m_manager->reloadProvider();
    m_manager->refreshWordStats();
    SettingsWindowController::shared().sessionEnded(m_manager->auth(), notice);
    buildMenu();
}

void AppDelegate::setupStatusItem(std::unique_ptr<QSystemTrayIcon> shown, std::unique_ptr<QMenu> menu)
{
    if (shown) {
        m_statusItem = std::move(shown);
        m_menu = std::move(menu);
        m_iconSymbol = QStringLiteral("mic");
    } else {
        m_statusItem = std::make_unique<QSystemTrayIcon>();
        m_statusItem->setToolTip(QStringLiteral("Dixo"));
        setIcon(QStringLiteral("mic"));
    }
    buildMenu();
    connect(m_statusItem.get(), &QSystemTrayIcon::activated, this, &AppDelegate::handleActivation);
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // GNOME without an AppIndicator extension, a bare X server: the hot key and
        // "dixo settings" keep working, and a tray that appears later still shows the icon.
        appLog(QStringLiteral("No system tray available; Ctrl+Alt+Space and \"dixo settings\" still work"));
    }
    m_statusItem->show();
}

StatusMenu::Inputs AppDelegate::menuInputs() const
{
    StatusMenu::Inputs inputs;
    if (m_manager) {
        inputs.state = m_manager->state();
        inputs.stats = m_manager->wordStats();
        inputs.signedIn = m_manager->auth().accessToken().has_value();
        inputs.history = m_manager->history() != nullptr;
        inputs.notice = m_notice;
    }
    inputs.website = StatusMenu::websiteUrl();
    inputs.version = QStringLiteral(DIXO_VERSION);
    inputs.buildNumber = QStringLiteral(DIXO_BUILD_NUMBER);
    return inputs;
}

void AppDelegate::handleActivation(int reason)
{
    switch (QSystemTrayIcon::ActivationReason(reason)) {
    case QSystemTrayIcon::Trigger:
        // A left click opens the menu, as the right click does: the icon has no window to
        // show, and a stray click must not start the microphone.
        if (QMenu *shown = m_popupMenu ? m_popupMenu.get() : m_menu.get(); shown && !shown->isVisible())
            shown->popup(QCursor::pos());
        break;
    case QSystemTrayIcon::MiddleClick:
        // The middle click is the deliberate shortcut: start or stop dictating.
        toggleDictation();
        break;
    case QSystemTrayIcon::Context:
    case QSystemTrayIcon::DoubleClick:
    case QSystemTrayIcon::Unknown:
        break;
    }
}

void AppDelegate::buildMenu()
{
    QPointer<AppDelegate> self(this);
    const auto dispatch = [self](StatusMenu::Action action) {
        if (!self)
            return;
        switch (action) {
        case StatusMenu::Action::none:
            break;
        case StatusMenu::Action::toggleDictation:
            self->toggleDictation();
            break;
        case StatusMenu::Action::openWebsite:
            self->openWebsite();
            break;
        case StatusMenu::Action::openHistory:
            self->openHistory();
            break;
        case StatusMenu::Action::openSettings:
            self->openSettings();
            break;
        case StatusMenu::Action::quit:
            self->quit();
            break;
        }
    };
    // The notice is told until the next sign-in or the next dictation.
    if (!m_notice.isEmpty() && m_manager
        && (m_manager->auth().accessToken() || !m_manager->state().is(DictationState::Kind::idle)))
        m_notice.clear();
    const StatusMenu::Inputs inputs = menuInputs();
    // One menu for the life of the tray icon, updated in place: a StatusNotifierItem host
    // keeps the exported menu's item ids, and a new menu would leave it showing dead items.
    if (!m_menu)
        m_menu = std::make_unique<QMenu>();
    const QList<StatusMenu::Entry> entries = StatusMenu::entries(inputs);
    if (m_statusItem && m_statusItem->contextMenu() != m_menu.get())
        m_statusItem->setContextMenu(m_menu.get());
    // A platform menu stands for the tray's menu once it is exported to a StatusNotifierItem
    // host, which reads the titles with its own mnemonic marker; the menu drawn on a left
    // click is the toolkit's own, with the toolkit's marker.
    const bool exported = m_menu->platformMenu() != nullptr;
    StatusMenu::syncMenu(*m_menu, entries, dispatch, exported ? StatusMenu::Labels::dbusMenu : StatusMenu::Labels::toolkit);
    if (exported && !m_popupMenu)
        m_popupMenu = std::make_unique<QMenu>();
    if (m_popupMenu)
        StatusMenu::syncMenu(*m_popupMenu, entries, dispatch);
    if (m_statusItem) {
        const QString tip = StatusMenu::toolTip(inputs.state);
        if (m_statusItem->toolTip() != tip)
            m_statusItem->setToolTip(tip);
    }
}

void AppDelegate::updateIcon()
{
    if (!m_manager || !m_statusItem)
        return;
    setIcon(StatusMenu::symbol(m_manager->state()));
}

void AppDelegate::setIcon(const QString &symbol)
{
    // A host reads the whole icon again at every change.
    if (symbol == m_iconSymbol && m_statusItem && !m_statusItem->icon().isNull())
        return;
    m_iconSymbol = symbol;
    if (m_statusItem)
        m_statusItem->setIcon(trayIcon(symbol));
}

void AppDelegate::toggleDictation()
{
    if (!m_manager)
        return;
    // Never creates the log file, unlike every other line.
    appLog.ifFileExists(QStringLiteral("toggleDictation called, state=") + m_manager->state().toString());
    // Unlike the hot key, the menu starts from every state but recording.
    if (m_manager->state().is(DictationState::Kind::recording))
        m_manager->stopRecording();
    else
        m_manager->startRecording();
}

void AppDelegate::openWebsite()
{
    if (openUrl)
        openUrl(StatusMenu::websiteUrl());
}

void AppDelegate::openSettings()
{
    if (m_manager)
        SettingsWindowController::shared().show(*m_manager);
}

void AppDelegate::openHistory()
{
    if (!m_manager || !m_manager->history())
        return;
    QPointer<DictationManager> weak(m_manager.get());
    HistoryWindowController::shared().show(*m_manager->history(), [weak](const QString &text) {
        if (weak)
            weak->insertAgain(text);
    });
}

void AppDelegate::quit()
{
    if (terminate)
        terminate();
}

} // namespace dixo
