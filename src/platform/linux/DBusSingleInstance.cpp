/*
 * Keeps one running instance per session by owning a bus name, and carries requests from other
 * processes to it. The claiming side takes the name, then exports an adaptor whose slots run the
 * owner's callbacks; the asking side sends one blocking method call and turns the reply into an
 * Answer. The process-wide pointer and the member flag are set together, after both the name and
 * the object are registered, and the destructor undoes them together.
 */
#include "platform/SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QTimer>

namespace dixo {

namespace {

const QString kServiceName = QStringLiteral("org.dixo.Dixo");
const QString kObjectPath = QStringLiteral("/org/dixo/Dixo");
const QString kInterface = QStringLiteral("org.dixo.Dixo");
constexpr int kCallTimeoutMs = 5000;

// The bus answers a second request of the same connection with "already the owner", so the
// process itself keeps track of its one instance.
const SingleInstance *g_claimedBy = nullptr;

SingleInstance::Reply call(const QString &method)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return {SingleInstance::Answer::notRunning, {}};
    QDBusMessage message = QDBusMessage::createMethodCall(kServiceName, kObjectPath, kInterface, method);
    // Never start a service for the name: only a running instance counts.
    message.setAutoStartService(false);
    // Blocks the calling thread for up to 5000 ms. A timeout comes back as an error message rather
    // than a reply, so it ends as `failed` below.
    const QDBusMessage reply = bus.call(message, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {SingleInstance::Answer::done, {}};
    const QString error = reply.errorName();
    if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
        || error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return {SingleInstance::Answer::notRunning, {}};
    // Someone owns the name but the call went wrong, for example by timing out, so the caller gets
    // the bus's error text instead of `notRunning`.
    return {SingleInstance::Answer::failed, reply.errorMessage()};
}

} // namespace

// The object the running instance exports on the bus.
class InstanceAdaptor : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.dixo.Dixo")

public:
    // The owner is not owned here: it holds this adaptor in m_adaptor, so the pointer stays good
    // for the adaptor's whole life.
    explicit InstanceAdaptor(SingleInstance *owner) : m_owner(owner) {}

public Q_SLOTS:
    // Both answer at once and run their action from the event loop, so the caller never
    // waits for what the action does.
    Q_SCRIPTABLE void Toggle()
    {
        // The adaptor is the timer's context object: if it is destroyed before the event loop
        // turns, the pending action is dropped and m_owner is not touched. The callback is looked
        // up when the timer fires, not when the call arrives.
        QTimer::singleShot(0, this, [this] {
            if (m_owner->onToggle)
                m_owner->onToggle();
        });
    }
    Q_SCRIPTABLE void ShowSettings()
    {
        QTimer::singleShot(0, this, [this] {
            if (m_owner->onShowSettings)
                m_owner->onShowSettings();
        });
    }
    Q_SCRIPTABLE void AccountChanged()
    {
        QTimer::singleShot(0, this, [this] {
            if (m_owner->onAccountChanged)
                m_owner->onAccountChanged();
        });
    }

private:
    SingleInstance *m_owner;
};

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance()
{
    // An instance whose claim failed must release nothing: the session bus connection is shared by
    // the whole process, so it would take the name away from the instance that holds it.
    if (m_claimed) {
        g_claimedBy = nullptr;
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(kObjectPath);
        bus.unregisterService(kServiceName);
    }
}

bool SingleInstance::claim()
{
    if (m_claimed)
        return true;
    if (g_claimedBy)
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    // Without queueing, a held name is refused at once instead of passing to this process later,
    // when its owner exits.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        kServiceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered)
        return false;
    auto adaptor = std::make_unique<InstanceAdaptor>(this);
    // Exports just the slots marked Q_SCRIPTABLE. If that fails, the name is given back, otherwise
    // other processes would find an owner that answers none of their requests.
    if (!bus.registerObject(kObjectPath, adaptor.get(), QDBusConnection::ExportScriptableSlots)) {
        bus.unregisterService(kServiceName);
        return false;
    }
    m_adaptor = std::move(adaptor);
    m_claimed = true;
    g_claimedBy = this;
    return true;
}

SingleInstance::Reply SingleInstance::requestToggle()
{
    return call(QStringLiteral("Toggle"));
}

SingleInstance::Reply SingleInstance::requestShowSettings()
{
    return call(QStringLiteral("ShowSettings"));
}

SingleInstance::Reply SingleInstance::notifyAccountChanged()
{
    return call(QStringLiteral("AccountChanged"));
}

} // namespace dixo

#include "DBusSingleInstance.moc"
