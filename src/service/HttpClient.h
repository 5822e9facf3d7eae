#pragma once

#include "service/RequestBody.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace dixo {

struct HttpRequest
{
    QUrl url;
    QByteArray method = "GET";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // When set, sent instead of `body`, read while it goes out (large uploads).
    std::shared_ptr<const RequestBody> streamedBody;
    // Idle time-out: the request fails when nothing moves for this long.
    std::chrono::milliseconds timeout{15000};
    // The whole exchange ends by then; by default the time-out plus the body's size at the
    // slowest upload rate still waited for.
    std::optional<std::chrono::milliseconds> deadline;
    // Larger answers are dropped, unread, and reported as a failure.
    qint64 maxResponseBytes = 16 * 1024 * 1024;

    static constexpr qint64 kSlowestUploadBytesPerSecond = 256 * 1024;

    std::chrono::milliseconds totalDeadline() const;
    void setHeader(const QByteArray &name, const QByteArray &value);
    QByteArray header(const QByteArray &name) const;
};

struct HttpResponse
{
    int statusCode = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
};

struct HttpAnswer
{
    QByteArray body;
    // None when what came back was not an HTTP response.
    std::optional<HttpResponse> response;
};

// Sends requests over HTTP/1.1 on the network thread; the caller's coroutine resumes on its
// own thread. Redirects are followed only within the same origin: every request may carry a
// token, a password or a key. Transport failures (no connection, time-out, TLS, reset,
// oversized answer) throw TransportError with a Spanish description.
namespace HttpClient {

QCoro::Task<HttpAnswer> send(HttpRequest request);

// Tests shrink every time-out by this factor so a silent server costs milliseconds.
void setTimeoutScale(double scale);

} // namespace HttpClient

} // namespace dixo
