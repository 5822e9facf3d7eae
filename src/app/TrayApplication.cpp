#include "app/TrayApplication.h"

#include "app/TrayIcon.h"
#include "app/TrayStart.h"
#include "common/ProcessEnd.h"
#include "platform/SingleInstance.h"

#include <QApplication>
#include <QDBusConnection>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTextStream>

#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace dixo {

namespace {

// Until the rest of the program is there, what other processes ask and the clicks on the
// icon are kept, and done in order once it is.
struct KeptRequests
{
    using Request = std::function<void()> SingleInstance::*;
    std::vector<std::variant<Request, QSystemTrayIcon::ActivationReason>> asked;

    void keep(SingleInstance &instance, QSystemTrayIcon &icon)
    {
        for (const Request request :
             {&SingleInstance::onToggle, &SingleInstance::onShowSettings, &SingleInstance::onAccountChanged})
            instance.*request = [this, request] { asked.emplace_back(request); };
        QObject::connect(&icon, &QSystemTrayIcon::activated, &icon,
                         [this](QSystemTrayIcon::ActivationReason reason) { asked.emplace_back(reason); });
    }

    // The instance's callbacks and the icon's receivers are the program's own by now.
    void replay(SingleInstance &instance, QSystemTrayIcon *icon)
    {
        for (const auto &request : std::exchange(asked, {})) {
            if (const auto *call = std::get_if<Request>(&request)) {
                if (instance.**call)
                    (instance.**call)();
            } else if (icon) {
                Q_EMIT icon->activated(std::get<QSystemTrayIcon::ActivationReason>(request));
            }
        }
    }
};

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
    KeptRequests kept;
    kept.keep(instance, *start.icon);
    QSystemTrayIcon *icon = start.icon.get();

    std::unique_ptr<QObject> built;
    std::thread loader([&app, &desktop, &start, &built, &kept, &instance, icon] {
        // A failed load is told by `start`.
        static_cast<void>(desktop.load());
        QMetaObject::invokeMethod(&app, [&desktop, &start, &built, &kept, &instance, icon] {
            QObject::disconnect(icon, &QSystemTrayIcon::activated, icon, nullptr);
            built = desktop.start(start);
            if (!built) {
                QCoreApplication::exit(1);
                return;
            }
            kept.replay(instance, icon);
        });
    });
    const int status = app.exec();
    loader.join();
    built.reset();
    // Qt 6.4's Wayland client corrupts the heap when the application object goes (see the
    // command line's end): the program's own part is gone already, so the process ends here.
    if (QGuiApplication::platformName() == QLatin1String("wayland"))
        endProcessNow(status);
    return status;
}

} // namespace dixo
