#include "platform/linux/WlrMechanisms.h"

#include "common/DiagnosticLog.h"
#include "platform/AccessibilityTrust.h"
#include "platform/Clipboard.h"
#include "platform/SyntheticKeyboard.h"
#include "platform/linux/LinuxPlatformFactories.h"
#include "platform/PanelShell.h"
#include "platform/linux/LayerShellPanelShell.h"
#include "platform/linux/WaylandDataControlClipboard.h"
#include "platform/linux/WaylandVirtualKeyboard.h"
#include "platform/linux/WlrConnection.h"
#include "platform/linux/WlrToplevelWindows.h"

#include <QGuiApplication>


namespace dixo {

namespace {

const char kVirtualKeyboard[] = "zwp_virtual_keyboard_manager_v1";
const char kDataControl[] = "zwlr_data_control_manager_v1";
const char kToplevels[] = "zwlr_foreign_toplevel_manager_v1";
const char kLayerShell[] = "zwlr_layer_shell_v1";

void writeLog(const QString &message)
{
    static const LogChannel log{QStringLiteral("TextInjector")};
    log(message);
}

bool offers(const SessionFacts &facts, const char *global)
{
    return facts.type == SessionFacts::Type::wayland && facts.offersGlobal(QString::fromLatin1(global));
}

// Each mechanism has a connection of its own, closed with it: a compositor that refuses the
// keyboard ends the connection with a protocol error, which must not take the clipboard with
// it; and an object the compositor may still be announcing children of (data offers, windows)
// is never destroyed on a connection that stays open.
std::unique_ptr<PasteBackend> makeVirtualKeyboard()
{
    std::shared_ptr<WlrConnection> connection = WlrConnection::open();
    std::unique_ptr<WaylandVirtualKeyboard> keyboard = WaylandVirtualKeyboard::create(connection);
    if (!keyboard) {
        // The platform goes on to the next way of pasting (the portal, or copy only).
        writeLog(QStringLiteral("Wayland virtual keyboard refused by the compositor"));
        return nullptr;
    }
    return std::make_unique<PasteBackend>(
        PasteBackend{std::move(keyboard), std::make_unique<WaylandVirtualKeyboardTrust>(connection)});
}

std::unique_ptr<Clipboard> makeDataControlClipboard()
{
    if (std::unique_ptr<WaylandDataControlClipboard> clipboard = WaylandDataControlClipboard::create(WlrConnection::open()))
        return clipboard;
    writeLog(QStringLiteral("Wayland data control unavailable: the clipboard is set only while Dixo has the focus"));
    return nullptr;
}

} // namespace

void registerWlrMechanisms(LinuxPlatform::Registry &registry)
{
    registry.pastes.push_back({QStringLiteral("Wayland virtual keyboard"), MechanismPreference::waylandProtocol,
                               [](const SessionFacts &facts) { return offers(facts, kVirtualKeyboard); },
                               [](const SessionFacts &) { return makeVirtualKeyboard(); }});
    registry.clipboards.push_back({QStringLiteral("Wayland data control"), MechanismPreference::waylandProtocol,
                                   [](const SessionFacts &facts) { return offers(facts, kDataControl); },
                                   [](const SessionFacts &) { return makeDataControlClipboard(); }});
    // The focused window and its app_id: terminals get Control+Shift+V, and the window that had
    // the focus when the recording started gets it back before the paste, as on X11.
    registry.activeWindows.push_back({QStringLiteral("Wayland foreign toplevels"), MechanismPreference::waylandProtocol,
                                      [](const SessionFacts &facts) { return offers(facts, kToplevels); },
                                      [](const SessionFacts &) -> std::unique_ptr<ActiveWindow> {
                                          return WlrToplevelWindows::create(WlrConnection::open());
                                      }});
    // On the toolkit's own connection, so only when the toolkit itself runs on Wayland.
    registry.panels.push_back({QStringLiteral("Wayland layer shell"), MechanismPreference::waylandProtocol,
                               [](const SessionFacts &facts) {
                                   return offers(facts, kLayerShell)
                                          && QGuiApplication::platformName() == QLatin1String("wayland");
                               },
                               [](const SessionFacts &) -> std::unique_ptr<PanelShell> {
                                   return LayerShellPanelShell::create();
                               }});
}

} // namespace dixo
