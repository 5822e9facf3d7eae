#include "app/TrayApplication.h"

#include "app/TrayIcon.h"
#include "app/TrayStart.h"
#include "platform/SingleInstance.h"

#include <QApplication>
#include <QDBusConnection>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTextStream>

#include <thread>
#include <vector>

namespace dixo {

namespace {

using Request = std::function<void()> SingleInstance::*;

// Until the rest of the program is there, what other processes or a middle click ask is
// kept, and done in order once it is.
void keepRequests(SingleInstance &instance, QSystemTrayIcon &icon, std::vector<Request> &asked)
{
    for (const Request request : {&SingleInstance::onToggle, &SingleInstance::onShowSettings, &SingleInstance::onAccountChanged})
        instance.*request = [&asked, request] { asked.push_back(request); };
    QObject::connect(&icon, &QSystemTrayIcon::activated, &icon, [&asked](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::MiddleClick)
            asked.push_back(&SingleInstance::onToggle);
    });
}

} // namespace

int runTrayApplication(int argc, char **argv, const DesktopStarter &desktop)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("dixo"));
    QApplication::setDesktopFileName(QStringLiteral("dixo"));
    // Only the tray icon is always there; closing the settings window or the panel must
    // not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance;
    TrayStart start;
    start.instance = &instance;
    static_cast<void>(instance.claim());
    if (!instance.isClaimed()) {
        if (!QDBusConnection::sessionBus().isConnected()) {
            // Nobody could reach us anyway: run, only "dixo toggle" and "dixo settings" cannot.
            start.note = QStringLiteral("No session bus: running without \"dixo toggle\" and \"dixo settings\"");
        } else {
            // A second start from the menu: show the running one's settings instead.
            const SingleInstance::Reply reply = SingleInstance::requestShowSettings();
            if (reply.answer == SingleInstance::Answer::done) {
                QTextStream(stdout) << "Dixo ya está en ejecución: se abren sus ajustes.\n";
                return 0;
            }
            if (reply.answer == SingleInstance::Answer::failed) {
                QTextStream(stderr) << "Dixo ya está en ejecución, pero no responde: " << reply.message << "\n";
                return 1;
            }
            // The name was refused, yet nobody holds it: run without it.
            start.note = QStringLiteral("Single-instance name refused: running without \"dixo toggle\" and \"dixo settings\"");
        }
    }

    // The icon is announced first. The rest of the program is loaded on another thread while
    // this one answers the tray host's reads of the icon, then built here.
    start.icon = std::make_unique<QSystemTrayIcon>(trayIcon(QStringLiteral("mic")));
    start.icon->setToolTip(QStringLiteral("Dixo"));
    start.menu = std::make_unique<QMenu>();
    start.icon->setContextMenu(start.menu.get());
    start.icon->show();
    std::vector<Request> asked;
    keepRequests(instance, *start.icon, asked);

    std::unique_ptr<QObject> built;
    std::thread loader([&app, &desktop, &start, &built, &asked, &instance] {
        // A failed load is told by `start`.
        static_cast<void>(desktop.load());
        QMetaObject::invokeMethod(&app, [&desktop, &start, &built, &asked, &instance] {
            QObject::disconnect(start.icon.get(), &QSystemTrayIcon::activated, start.icon.get(), nullptr);
            built = desktop.start(start);
            if (!built) {
                QCoreApplication::exit(1);
                return;
            }
            for (const Request request : asked) {
                if (instance.*request)
                    (instance.*request)();
            }
            asked.clear();
        });
    });
    const int status = app.exec();
    loader.join();
    built.reset();
    return status;
}

} // namespace dixo
