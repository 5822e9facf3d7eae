/*
 * Binds Control+Alt+Space through the desktop's GlobalShortcuts portal and passes each press to
 * the installed handler. installHandler subscribes to the presses; registerKey then creates a
 * portal session and binds the shortcut in it. The session path held in ShortcutSignals is the
 * state that the methods share: it filters the presses, and when it is empty nothing is
 * registered. The registration ends through unregisterKey, or through lose() when the desktop
 * closes the session or the portal or its backend goes away.
 */
#include "platform/GlobalHotkey.h"
#include "platform/linux/LinuxPlatformFactories.h"
#include "platform/linux/PortalRequest.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QObject>

#include <qcoro/qcorotask.h>

namespace dixo {

namespace {

const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kShortcutId = QStringLiteral("toggle");
// The same in every run: KDE keeps a session's shortcuts in a component named after the
// application and this token, so a new token would leave a stale Control+Alt+Space behind.
const QString kSessionToken = QStringLiteral("dixo_hotkey");
// Control+Alt+Space as the portal's trigger strings spell it.
const QString kPreferredTrigger = QStringLiteral("CTRL+ALT+space");

// One element of the portal's shortcut list, on the bus a structure of an id and a property map,
// (sa{sv}). The two operators below must write and read the fields in this same order.
struct Shortcut
{
    QString id;
    QVariantMap properties;
};

QDBusArgument &operator<<(QDBusArgument &argument, const Shortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Shortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace

} // namespace dixo

// Must stand outside all namespaces and before the first use of Shortcut in a QVariant, which is
// why namespace dixo is closed and opened again around it.
Q_DECLARE_METATYPE(dixo::Shortcut)

namespace dixo {

namespace {

// Receives the portal's signals for our session.
class ShortcutSignals final : public QObject
{
    Q_OBJECT

public:
    QString session;
    std::function<void()> onActivated;
    std::function<void()> onClosed;

public Q_SLOTS:
    void activated(const QDBusObjectPath &sessionHandle, const QString &id, qulonglong, const QVariantMap &)
    {
        // The Activated subscription is on the portal's own path, not on the session's, so session
        // and id are both checked here. After unregisterKey the session is empty and matches no
        // object path, so a late press is dropped.
        if (sessionHandle.path() == session && id == kShortcutId && onActivated) {
            // The handler may remove this very registration.
            auto handler = onActivated;
            handler();
        }
    }
    void closed(const QVariantMap &)
    {
        if (onClosed)
            onClosed();
    }
};

// Control+Alt+Space as a shortcut of the desktop, bound through the GlobalShortcuts portal;
// the desktop delivers each press as the Activated signal of our session.
class PortalGlobalHotkey final : public GlobalHotkey
{
public:
    PortalGlobalHotkey(const QString &backend, PortalHotkeyLimits limits)
        : m_bus(QDBusConnection::sessionBus()), m_limits(limits),
          m_owners(portal::kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange)
    {
        // QtDBus can send and read these types only once they are registered, so this comes before
        // the first message that carries a shortcut.
        qDBusRegisterMetaType<Shortcut>();
        qDBusRegisterMetaType<QList<Shortcut>>();
        if (!backend.isEmpty())
            m_owners.addWatchedService(backend);
        // The shortcuts live in the portal's backend: when it or the portal ends, no press
        // reaches us any more, and nobody says so.
        QObject::connect(&m_owners, &QDBusServiceWatcher::serviceOwnerChanged, &m_signals,
                         [this](const QString &name, const QString &oldOwner, const QString &) {
                             // An empty old owner means that the service has just started, which
                             // takes nothing away. Only the end or replacement of a running owner
                             // counts, and only while a session exists.
                             if (oldOwner.isEmpty() || m_signals.session.isEmpty())
                                 return;
                             lose(name == portal::kService
                                      ? QStringLiteral("GlobalShortcuts portal: the desktop portal ended, and the shortcut with it")
                                      : QStringLiteral("GlobalShortcuts portal: its backend %1 ended, and the shortcut with it")
                                            .arg(name));
                         });
    }
    // The session is closed first, then the subscription to presses ends. Both calls do nothing if
    // already done.
    ~PortalGlobalHotkey() override
    {
        unregisterKey();
        removeHandler();
    }

    // Only subscribes to the presses; none arrive before registerKey has bound the shortcut.
    // Returns 0, or kUnavailable with the reason kept for whyUnavailable.
    int installHandler(std::function<void()> handler) override
    {
        if (!m_bus.isConnected()) {
            m_why = QStringLiteral("no session bus for the GlobalShortcuts portal");
            return kUnavailable;
        }
        m_signals.onActivated = std::move(handler);
        m_bus.connect(portal::kService, portal::kPath, kInterface, QStringLiteral("Activated"), &m_signals,
                      SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        m_installed = true;
        return 0;
    }

    // Waits for both portal calls before it returns; with the default limits of 5 and 10 seconds
    // that can take about 15 seconds. On failure `reference` stays empty and the reason is kept in
    // m_why.
    int registerKey(QString &reference) override
    {
        reference.clear();
        if (!m_bus.isConnected()) {
            m_why = QStringLiteral("no session bus for the GlobalShortcuts portal");
            return kUnavailable;
        }
        // Bounded by the limits of each call; the event loop runs meanwhile.
        const QString why = QCoro::waitFor(bind());
        if (!why.isEmpty()) {
            m_why = QStringLiteral("GlobalShortcuts portal: %1; bind \"dixo toggle\" in the desktop's keyboard "
                                   "shortcuts")
                        .arg(why);
            return kUnavailable;
        }
        // For the log: the session path, followed by the trigger in parentheses if the portal
        // reported one.
        reference = m_signals.session + (m_trigger.isEmpty() ? QString() : QStringLiteral(" (") + m_trigger + QLatin1Char(')'));
        return 0;
    }

    // Leaves the handler in place, so registerKey can be called again without installHandler. Also
    // used by bind() to clean up after a failed BindShortcuts.
    void unregisterKey() override
    {
        if (m_signals.session.isEmpty())
            return;
        // Closing the session removes its shortcuts.
        QDBusMessage close = QDBusMessage::createMethodCall(portal::kService, m_signals.session,
                                                            portal::kSessionInterface, QStringLiteral("Close"));
        // Does not wait for an answer, so shutting down cannot hang on a portal that no longer
        // responds.
        if (m_bus.isConnected())
            m_bus.call(close, QDBus::NoBlock);
        // The subscription was made for this session's path, so it has to be removed before the
        // path is cleared.
        m_bus.disconnect(portal::kService, m_signals.session, portal::kSessionInterface, QStringLiteral("Closed"),
                         &m_signals, SLOT(closed(QVariantMap)));
        m_signals.session.clear();
    }

    void removeHandler() override
    {
        if (!m_installed)
            return;
        m_installed = false;
        m_bus.disconnect(portal::kService, portal::kPath, kInterface, QStringLiteral("Activated"), &m_signals,
                         SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        m_signals.onActivated = nullptr;
    }

    QString whyUnavailable(int status) const override { return status == kUnavailable ? m_why : QString(); }
    void setLostHandler(std::function<void(const QString &)> handler) override { m_onLost = std::move(handler); }

private:
    // The registration is gone: presses no longer come; "dixo toggle" still works.
    void lose(const QString &why)
    {
        // The end of one session can be noticed twice, by the Closed signal and by the service
        // watcher. The first clears the session, and the second stops here, so the loss is
        // reported once.
        if (m_signals.session.isEmpty())
            return;
        m_bus.disconnect(portal::kService, m_signals.session, portal::kSessionInterface, QStringLiteral("Closed"),
                         &m_signals, SLOT(closed(QVariantMap)));
        m_signals.session.clear();
        if (m_onLost) {
            // Runs last and from a copy: the session is already cleared, so the handler may
            // register again, and it may replace the lost handler while it runs.
            auto handler = m_onLost;
            handler(why);
        }
    }

    // The reason it failed, empty when the shortcut is bound.
    QCoro::Task<QString> bind()
    {
        // The token becomes the last part of the session's object path, which the fallback below
        // relies on.
        const QString sessionToken = kSessionToken;
        QVariantMap createOptions;
        createOptions.insert(QStringLiteral("session_handle_token"), sessionToken);
        // The portal passes the options on to the desktop's backend; KDE's of Plasma 5.27
        // registers a session's shortcuts only from these, its BindShortcuts only lists them.
        // Other backends ignore the option.
        createOptions.insert(QStringLiteral("shortcuts"), QVariant::fromValue(toggleShortcut()));
        const portal::Response created = co_await portal::request(m_bus, kInterface, QStringLiteral("CreateSession"),
                                                                  QVariantList(), createOptions, m_limits.create);
        if (!created.ok())
            co_return QStringLiteral("CreateSession ") + created.describe();
        // The portal's answer names the session. If it does not, the path is built from the token
        // that was sent.
        QString session = portal::sessionHandle(created.results);
        if (session.isEmpty())
            session = portal::handlePath(m_bus, QStringLiteral("session"), sessionToken);
        // From here on the session counts as registered, so a failure further down must go through
        // unregisterKey to close it.
        m_signals.session = session;
        m_bus.connect(portal::kService, session, portal::kSessionInterface, QStringLiteral("Closed"), &m_signals,
                      SLOT(closed(QVariantMap)));
        // Runs inside the `closed` slot and uses `this`, which is valid because m_signals is a
        // member of this object.
        m_signals.onClosed = [this] { lose(QStringLiteral("GlobalShortcuts portal: the desktop closed the shortcut session")); };

        const QList<Shortcut> shortcuts = toggleShortcut();
        QVariantList bindArguments;
        // BindShortcuts takes the session as a D-Bus object path; a plain string would give the
        // call a signature that the portal does not accept.
        bindArguments << QVariant::fromValue(QDBusObjectPath(session)) << QVariant::fromValue(shortcuts) << QString();
        const portal::Response bound = co_await portal::request(m_bus, kInterface, QStringLiteral("BindShortcuts"),
                                                                bindArguments, QVariantMap(), m_limits.bind);
        if (!bound.ok()) {
            unregisterKey();
            co_return QStringLiteral("BindShortcuts ") + bound.describe();
        }
        m_trigger = triggerOf(bound.results);
        co_return QString();
    }

    // Used for both CreateSession and BindShortcuts, so the two describe the same shortcut. The
    // trigger is only a preference: the desktop or the user may settle on another key.
    static QList<Shortcut> toggleShortcut()
    {
        QVariantMap properties;
        properties.insert(QStringLiteral("description"), QStringLiteral("Iniciar / detener dictado"));
        properties.insert(QStringLiteral("preferred_trigger"), kPreferredTrigger);
        return {Shortcut{kShortcutId, properties}};
    }

    // The trigger as the desktop describes it to the user, which may differ from the preferred
    // one. Empty when the answer has no list, lacks our id or gives no description; the shortcut
    // counts as bound all the same.
    static QString triggerOf(const QVariantMap &results)
    {
        const QVariant value = results.value(QStringLiteral("shortcuts"));
        // QtDBus leaves a structured value inside a map undecoded, as a QDBusArgument, so the list
        // is read out here with the operators above.
        if (!value.canConvert<QDBusArgument>())
            return {};
        QList<Shortcut> shortcuts;
        value.value<QDBusArgument>() >> shortcuts;
        for (const Shortcut &shortcut : shortcuts) {
            if (shortcut.id == kShortcutId)
                return shortcut.properties.value(QStringLiteral("trigger_description")).toString();
        }
        return {};
    }

    // Declared before m_owners, whose constructor uses this connection.
    QDBusConnection m_bus;
    PortalHotkeyLimits m_limits;
    // Declared before m_owners, so the watcher is destroyed first and cannot report to an object
    // that is already gone.
    ShortcutSignals m_signals;
    QDBusServiceWatcher m_owners;
    std::function<void(const QString &)> m_onLost;
    // True between installHandler and removeHandler; it does not say whether a key is bound.
    bool m_installed = false;
    QString m_trigger;
    QString m_why;
};

} // namespace

// Does not contact the portal for a session yet and never returns none, so a shortcut that cannot
// be bound shows up as kUnavailable from registerKey, not as a step to the next mechanism.
std::unique_ptr<GlobalHotkey> createPortalGlobalHotkey(const QString &backend, PortalHotkeyLimits limits)
{
    return std::make_unique<PortalGlobalHotkey>(backend, limits);
}

} // namespace dixo

#include "PortalGlobalHotkey.moc"
