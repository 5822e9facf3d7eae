#include "app/TrayApplication.h"

#include "app/AppDelegate.h"
#include "common/DiagnosticLog.h"
#include "dictation/DictationManager.h"
#include "dictation/HotkeyService.h"
#include "platform/SingleInstance.h"
#include "settings/SettingsWindowController.h"

#include <QApplication>
#include <QTextStream>

namespace dixo {

int runTrayApplication(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("dixo"));
    QApplication::setDesktopFileName(QStringLiteral("dixo"));
    // Only the tray icon is always there; closing the settings window or the panel must
    // not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    const LogChannel log{QStringLiteral("AppDelegate")};

    SingleInstance instance;
    if (!instance.claim()) {
        const SingleInstance::Reply reply = SingleInstance::requestShowSettings();
        if (reply.answer == SingleInstance::Answer::done) {
            QTextStream(stdout) << "Dixo ya está en ejecución: se abren sus ajustes.\n";
            return 0;
        }
        // No session bus: run anyway, only "dixo toggle" and "dixo settings" cannot reach us.
        log(QStringLiteral("Single instance not claimed (no session bus?); running without it"));
    }

    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();

    // The same toggle as the hot key: the controller decides by its state.
    instance.onToggle = [] {
        if (_hotkeyAction)
            _hotkeyAction();
    };
    instance.onShowSettings = [&delegate] { delegate.openSettings(); };
    delegate.terminate = [] { QCoreApplication::quit(); };

    return app.exec();
}

} // namespace dixo
