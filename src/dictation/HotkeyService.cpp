/*
 * Registers one global hot key through a GlobalHotkey backend and turns each press into a posted
 * call of the action in the global slot. Construction installs the handlers and then registers the
 * key; destruction undoes this and empties the slot. Whether m_hotKeyRef holds a value is the
 * record of the key being active: it decides whether the key is unregistered, whether a loss is
 * reported and whether bindingHint() returns instructions.
 */
#include "dictation/HotkeyService.h"

#include "common/DiagnosticLog.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

namespace dixo {

std::function<void()> _hotkeyAction;

namespace {

QString whyNotRegistered(int status)
{
    // A status without an entry gives an empty text, and registerHotkey() then logs only the
    // number.
    switch (status) {
    case GlobalHotkey::kWaylandSession:
        return QStringLiteral("Wayland session: X11 grabs do not see other applications' keys; "
                              "bind \"dixo toggle\" in the desktop's keyboard shortcuts");
    case GlobalHotkey::kNoDisplay:
        return QStringLiteral("no X display: the hot key is unavailable");
    case 10:   // BadAccess
        return QStringLiteral("Control+Alt+Space is taken by another program");
    default:
        return {};
    }
}

} // namespace

HotkeyService::HotkeyService() : HotkeyService(createSystemGlobalHotkey()) {}

HotkeyService::HotkeyService(std::unique_ptr<GlobalHotkey> hotkey) : m_hotkey(std::move(hotkey))
{
    registerHotkey();
}

HotkeyService::~HotkeyService()
{
    // The lost handler captures this object, so it goes first: nothing that happens during the
    // teardown below can call lost() any more.
    m_hotkey->setLostHandler(nullptr);
    if (m_hotKeyRef)
        m_hotkey->unregisterKey();
    if (m_handlerRef)
        m_hotkey->removeHandler();
    // A press that was already posted holds its own copy of the action, so emptying the slot stops
    // later presses only.
    _hotkeyAction = nullptr;
}

void HotkeyService::registerHotkey()
{
    // Installed before the key is registered, so the first press already finds a handler.
    const int installStatus = m_hotkey->installHandler([] { carbonHotkeyCallback(); });
    m_handlerRef = installStatus == 0;
    hotkeyLog(QStringLiteral("InstallEventHandler status: %1 (0=OK)").arg(installStatus));

    m_hotkey->setLostHandler([this](const QString &why) { lost(why); });
    QString reference;
    const int status = m_hotkey->registerKey(reference);
    // Set only on success. A failure leaves it empty, which makes bindingHint() return
    // instructions and the destructor skip unregisterKey().
    if (status == 0)
        m_hotKeyRef = reference;
    hotkeyLog(QStringLiteral("RegisterEventHotKey status: %1 (0=OK), ref: %2")
                  .arg(status)
                  .arg(m_hotKeyRef ? *m_hotKeyRef : QStringLiteral("nil")));
    if (status != 0) {
        // The backend's own reason comes first; the table above only fills in when it has none.
        QString why = m_hotkey->whyUnavailable(status);
        if (why.isEmpty())
            why = whyNotRegistered(status);
        if (!why.isEmpty())
            hotkeyLog(why);
    }
}

void HotkeyService::lost(const QString &why)
{
    // Ignores a loss reported before registration succeeded or after an earlier loss, so onLost
    // runs at most once per registration.
    if (!m_hotKeyRef)
        return;
    // Cleared before onLost runs, so a listener that asks for bindingHint() there already gets the
    // instructions.
    m_hotKeyRef.reset();
    hotkeyLog(why + QStringLiteral("; Control+Alt+Space no longer reaches Dixo: bind \"dixo toggle\" in the "
                                   "desktop's keyboard shortcuts"));
    if (onLost)
        onLost();
}

QString HotkeyService::bindingHint() const
{
    return m_hotKeyRef ? QString() : bindingHint(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
}

QString HotkeyService::bindingHint(const QString &desktop)
{
    // The variable is a colon-separated list in mixed case: "ubuntu:GNOME" becomes "ubuntu" and
    // "gnome", which selects the GNOME text. An unset variable gives an empty list and the general
    // text at the end.
    const QStringList names = desktop.toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const auto is = [&](const char *name) { return names.contains(QLatin1String(name)); };
    if (is("gnome") || is("unity") || is("budgie"))
        return QStringLiteral("Este escritorio no deja a Dixo escuchar el atajo. Créalo en Configuración → Teclado → "
                              "Ver y personalizar los atajos → Atajos personalizados → «+»: nombre «Dixo», "
                              "orden «dixo toggle», atajo Ctrl+Alt+Espacio.");
    if (is("kde"))
        return QStringLiteral("Este escritorio no deja a Dixo escuchar el atajo. Créalo en Preferencias del sistema → "
                              "Atajos → «Añadir nuevo» → «Orden o script…»: orden «dixo toggle», atajo Ctrl+Alt+Espacio.");
    if (is("sway"))
        return QStringLiteral("Añade a la configuración de sway: bindsym Ctrl+Mod1+space exec dixo toggle");
    if (is("hyprland"))
        return QStringLiteral("Añade a la configuración de Hyprland: bind = CTRL ALT, space, exec, dixo toggle");
    if (is("river"))
        return QStringLiteral("Añade a la configuración de river: riverctl map normal Control+Alt Space spawn 'dixo toggle'");
    return QStringLiteral("Este escritorio no deja a Dixo escuchar el atajo. Asigna la orden «dixo toggle» a "
                          "Ctrl+Alt+Espacio en los atajos de teclado del escritorio.");
}

int HotkeyService::carbonHotkeyCallback()
{
    hotkeyLog(QStringLiteral(">>> CALLBACK FIRED"));
    if (_hotkeyAction) {
        // Posted, so the action runs after the press handler has returned.
        QTimer::singleShot(0, QCoreApplication::instance(), _hotkeyAction);
        return 0;
    }
    hotkeyLog(QStringLiteral(">>> WARNING: _hotkeyAction is nil"));
    return 0;
}

void HotkeyService::hotkeyLog(const QString &message)
{
    // One channel for all calls, created at the first message.
    static const LogChannel log{QStringLiteral("HotkeyService")};
    log(message);
}

} // namespace dixo
