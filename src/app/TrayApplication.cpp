#include "app/TrayApplication.h"

#include "app/AppDelegate.h"
#include "common/DiagnosticLog.h"
#include "dictation/DictationManager.h"
#include "dictation/HotkeyService.h"
#include "panel/QuickRenderer.h"
#include "platform/SingleInstance.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/SecretServiceStore.h"
#include "settings/SettingsWindowController.h"

#include <QApplication>
#include <QDBusConnection>
#include <QTextStream>

namespace dixo {

int runTrayApplication(int argc, char **argv)
{
    // The controller reads the account from the keyring at launch: its connection is made
    // meanwhile, while Qt starts.
    SecretServiceStore::warmUp();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("dixo"));
    QApplication::setDesktopFileName(QStringLiteral("dixo"));
    // Only the tray icon is always there; closing the settings window or the panel must
    // not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    // Before any Qt Quick window: the cheapest renderer that works on this machine.
    QuickRenderer::choose();
    const LogChannel log{QStringLiteral("AppDelegate")};

    SingleInstance instance;
    static_cast<void>(instance.claim());
    if (!instance.isClaimed()) {
        if (!QDBusConnection::sessionBus().isConnected()) {
            // Nobody could reach us anyway: run, only "dixo toggle" and "dixo settings" cannot.
            log(QStringLiteral("No session bus: running without \"dixo toggle\" and \"dixo settings\""));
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
            log(QStringLiteral("Single-instance name refused: running without \"dixo toggle\" and \"dixo settings\""));
        }
    }

    // The session is looked at once, before anything asks for a platform service.
    static_cast<void>(LinuxPlatform::instance().choices());

    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();

    // The same toggle as the hot key: the controller decides by its state.
    instance.onToggle = [] {
        if (_hotkeyAction)
            _hotkeyAction();
    };
    instance.onShowSettings = [&delegate] { delegate.openSettings(); };
    instance.onAccountChanged = [&delegate] { delegate.accountChanged(); };
    delegate.terminate = [] { QCoreApplication::quit(); };

    return app.exec();
}

} // namespace dixo
