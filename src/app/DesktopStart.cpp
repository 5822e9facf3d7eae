#include "app/DesktopStart.h"

#include "app/AppDelegate.h"
#include "app/TrayStart.h"
#include "common/DiagnosticLog.h"
#include "dictation/HotkeyService.h"
#include "panel/QuickRenderer.h"
#include "platform/SingleInstance.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/SecretServiceStore.h"

#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace dixo {

std::unique_ptr<QObject> startDesktop(TrayStart &start)
{
    // The controller reads the account from the keyring at once: its connection is made
    // meanwhile.
    SecretServiceStore::warmUp();
    // Before any Qt Quick window: the cheapest renderer that works on this machine.
    QuickRenderer::choose();
    if (!start.note.isEmpty())
        LogChannel{QStringLiteral("AppDelegate")}(start.note);

    // The session is looked at once, before anything asks for a platform service.
    static_cast<void>(LinuxPlatform::instance().choices());

    auto delegate = std::make_unique<AppDelegate>();
    delegate->applicationDidFinishLaunching(std::move(start.icon), std::move(start.menu));

    // The same toggle as the hot key: the controller decides by its state.
    start.instance->onToggle = [] {
        if (_hotkeyAction)
            _hotkeyAction();
    };
    AppDelegate *shown = delegate.get();
    start.instance->onShowSettings = [shown] { shown->openSettings(); };
    start.instance->onAccountChanged = [shown] { shown->accountChanged(); };
    shown->terminate = [] { QCoreApplication::quit(); };
    return delegate;
}

} // namespace dixo
