#pragma once

#include "app/StatusMenu.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace dixo {

class DictationManager;

// The tray application: creates the one dictation controller at launch, then the tray icon
// and its menu, and renews both whenever the controller announces a change.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    using ManagerFactory = std::function<std::unique_ptr<DictationManager>()>;

    // Without a factory the controller is built on the desktop's real components.
    explicit AppDelegate(ManagerFactory makeManager = {}, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Shows the tray icon, then creates the controller. An icon already announced, with its
    // menu, is taken over instead (it shows the idle symbol).
    void applicationDidFinishLaunching();
    void applicationDidFinishLaunching(std::unique_ptr<QSystemTrayIcon> shown, std::unique_ptr<QMenu> menu);

    DictationManager *manager() const { return m_manager.get(); }
    QSystemTrayIcon *statusItem() const { return m_statusItem.get(); }
    // The one menu, as last updated (also without a tray to show it in).
    QMenu *menu() const { return m_menu.get(); }
    // The symbol the icon shows now.
    QString iconSymbol() const { return m_iconSymbol; }

    // The account changed under the running program (a sign-in or sign-out by the command
    // line): the session, the provider, the statistics, the menu and the settings follow.
    void accountChanged();
    // The service refused the session and it was signed out: told once, in the menu's
    // status line and the settings window.
    void sessionEnded();
    QString notice() const { return m_notice; }

    // The menu's commands.
    void toggleDictation();
    void openWebsite();
    void openSettings();
    void openHistory();
    void quit();

    // How addresses are opened and the application is ended; tests replace them.
    std::function<void(const QUrl &)> openUrl;
    std::function<void()> terminate;
    // How a message is shown at the tray icon; tests replace it.
    std::function<void(const QString &title, const QString &text)> notify;

private:
    void setupStatusItem(std::unique_ptr<QSystemTrayIcon> shown, std::unique_ptr<QMenu> menu);
    void startController();
    void buildMenu();
    void updateIcon();
    void setIcon(const QString &symbol);
    void handleActivation(int reason);
    void copiedWithoutPaste();
    StatusMenu::Inputs menuInputs() const;

    ManagerFactory m_makeManager;
    std::unique_ptr<QSystemTrayIcon> m_statusItem;
    std::unique_ptr<DictationManager> m_manager;
    std::unique_ptr<QMenu> m_menu;
    // The same menu drawn by the toolkit on a left click, while `m_menu` is exported.
    std::unique_ptr<QMenu> m_popupMenu;
    QString m_iconSymbol;
    QString m_notice;
    bool m_toldCopyOnly = false;
};

} // namespace dixo
