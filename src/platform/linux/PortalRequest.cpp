/*
 * Wraps calls to the desktop portal in coroutines that report errors as values. request() covers
 * the two-step exchange: it derives the request's object path from a fresh token and our bus name,
 * subscribes a ResponseReceiver there, makes the call and then waits for the signal, all within
 * one limit. call() is the short form that ends with the method's reply.
 */
#include "platform/linux/PortalRequest.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <atomic>
#include <memory>

namespace dixo::portal {

namespace {

const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// Receives the Response signal of one request path.
class ResponseReceiver final : public QObject
{
    Q_OBJECT

public:
    // Set once, before answered() is emitted. It also keeps a Response that arrives while nobody
    // awaits the signal yet.
    std::optional<Response> answer;

Q_SIGNALS:
    void answered();

public Q_SLOTS:
    void onResponse(uint response, const QVariantMap &results)
    {
        // The first Response counts; a repeated one is dropped.
        if (answer)
            return;
        Response value;
        // Each code other than 0 and 1 is taken as ended, not just 2.
        value.outcome = response == 0   ? Response::Outcome::success
                        : response == 1 ? Response::Outcome::cancelled
                                        : Response::Outcome::ended;
        value.results = results;
        answer = value;
        Q_EMIT answered();
    }
};

// Turns the unique bus name into a valid path element: ":1.42" becomes "1_42".
QString senderPart(const QDBusConnection &bus)
{
    QString sender = bus.baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    return sender.replace(QLatin1Char('.'), QLatin1Char('_'));
}

} // namespace

QString Response::describe() const
{
    switch (outcome) {
    case Outcome::success:
        return QStringLiteral("granted");
    case Outcome::cancelled:
        return QStringLiteral("refused in the dialog");
    case Outcome::ended:
        return QStringLiteral("ended by the portal");
    case Outcome::timedOut:
        return QStringLiteral("no answer in time");
    case Outcome::failed:
        break;
    }
    return QStringLiteral("call failed: ") + error;
}

// In process 4711 the first tokens are "dixo4711_1" and "dixo4711_2". The atomic counter gives
// each call its own number on any thread, and the characters used are valid in an object path.
QString newToken()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("dixo%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
}

// With kind "session", bus name ":1.42" and token "dixo4711_3" the result is
// /org/freedesktop/portal/desktop/session/1_42/dixo4711_3.
QString handlePath(const QDBusConnection &bus, const QString &kind, const QString &token)
{
    return QStringLiteral("/org/freedesktop/portal/desktop/%1/%2/%3").arg(kind, senderPart(bus), token);
}

// A missing handle gives an empty string, on which the caller falls back to handlePath().
QString sessionHandle(const QVariantMap &results)
{
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    if (handle.canConvert<QDBusObjectPath>() && handle.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return handle.value<QDBusObjectPath>().path();
    return handle.toString();
}

QCoro::Task<QString> call(QDBusConnection bus, QString interface, QString method, QVariantList arguments,
                          std::chrono::milliseconds limit)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    message.setArguments(arguments);
    QDBusPendingCallWatcher watcher(bus.asyncCall(message, int(limit.count())));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    if (watcher.error().type() == QDBusError::NoReply || watcher.error().type() == QDBusError::Timeout)
        co_return QStringLiteral("no answer in time");
    // An empty result means success, so an error without a message is returned by its name.
    if (watcher.isError())
        co_return watcher.error().message().isEmpty() ? watcher.error().name() : watcher.error().message();
    co_return QString();
}

// The parameters are taken by value because they must live in the coroutine's frame across the
// suspensions, when the caller's temporaries may be gone.
QCoro::Task<Response> request(QDBusConnection bus, QString interface, QString method, QVariantList arguments,
                              QVariantMap options, std::chrono::milliseconds limit)
{
    Response failure;
    if (!bus.isConnected()) {
        failure.error = QStringLiteral("no session bus");
        co_return failure;
    }
    const QString token = newToken();
    // Makes the portal use the path computed below, which is what allows subscribing before the
    // call.
    options.insert(QStringLiteral("handle_token"), token);
    const QString path = handlePath(bus, QStringLiteral("request"), token);

    // Subscribed before the call, so a Response that comes at once is not missed.
    auto receiver = std::make_unique<ResponseReceiver>();
    bus.connect(kService, path, kRequestInterface, QStringLiteral("Response"), receiver.get(),
                SLOT(onResponse(uint, QVariantMap)));
    // Must run on every way out after the subscription, while the receiver still exists.
    const auto cleanup = [&] {
        bus.disconnect(kService, path, kRequestInterface, QStringLiteral("Response"), receiver.get(),
                       SLOT(onResponse(uint, QVariantMap)));
    };

    QTimer deadline;
    deadline.setSingleShot(true);
    // Started before the call, so reply and Response share the limit: if the reply takes 1200 of
    // 5000 ms, about 3800 ms remain for the Response.
    deadline.start(limit);
    arguments.append(options);
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    message.setArguments(arguments);
    QDBusPendingCallWatcher watcher(bus.asyncCall(message, int(limit.count())));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    if (watcher.isError()) {
        cleanup();
        // The portal took the call and never answered it within the limit.
        if (watcher.error().type() == QDBusError::NoReply || watcher.error().type() == QDBusError::Timeout) {
            Response timedOut;
            timedOut.outcome = Response::Outcome::timedOut;
            co_return timedOut;
        }
        failure.error = watcher.error().message().isEmpty() ? watcher.error().name() : watcher.error().message();
        co_return failure;
    }

    // The Response may have come before the method's reply was processed. Its signal would not
    // come again, and waiting for it would use up the whole limit.
    if (!receiver->answer && deadline.isActive()) {
        const auto remaining = std::chrono::milliseconds(deadline.remainingTime());
        // The result of the wait is not needed: whether an answer came is read from the receiver.
        co_await qCoro(receiver.get(), &ResponseReceiver::answered, remaining);
    }
    cleanup();
    if (receiver->answer)
        co_return *receiver->answer;

    // Nobody will answer any more: take the dialog away instead of leaving it to the user.
    QDBusMessage close = QDBusMessage::createMethodCall(kService, path, kRequestInterface, QStringLiteral("Close"));
    bus.asyncCall(close, 1000);
    Response timedOut;
    timedOut.outcome = Response::Outcome::timedOut;
    co_return timedOut;
}

} // namespace dixo::portal

#include "PortalRequest.moc"
