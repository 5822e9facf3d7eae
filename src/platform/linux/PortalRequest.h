#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace dixo::portal {

inline const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// The answer to one portal request: the method's reply and then the Request's Response.
struct Response
{
    enum class Outcome {
        success,     // response 0
        cancelled,   // response 1: the user said no in the dialog
        ended,       // response 2: the portal or its backend ended the request otherwise
        timedOut,    // no answer within the limit; the request was closed
        failed,      // the method call itself failed (no portal, bad arguments, ...)
    };
    Outcome outcome = Outcome::failed;
    QVariantMap results;
    QString error;   // the D-Bus error message, for `failed`

    bool ok() const { return outcome == Outcome::success; }
    // "cancelled", "timed out", ... and the error for the log.
    QString describe() const;
};

// A token for handle_token and session_handle_token, unique in this process.
QString newToken();
// The object path the portal gives a request or session made with the token.
QString handlePath(const QDBusConnection &bus, const QString &kind, const QString &token);

// Calls `method` of `interface` on the portal with `arguments` followed by `options` (to which
// a handle_token is added), then waits for the Response. Bounded by `limit` as a whole; the
// event loop keeps running.
QCoro::Task<Response> request(QDBusConnection bus, QString interface, QString method, QVariantList arguments,
                              QVariantMap options, std::chrono::milliseconds limit);

// A plain method call (no Request) bounded by `limit`; the error message, empty on success.
QCoro::Task<QString> call(QDBusConnection bus, QString interface, QString method, QVariantList arguments,
                          std::chrono::milliseconds limit);

// The session handle from a CreateSession response (a string or an object path).
QString sessionHandle(const QVariantMap &results);

} // namespace dixo::portal
