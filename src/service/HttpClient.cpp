/*
 * Turns one HttpRequest into an awaited answer. send() checks the address, works out both time
 * limits, and queues the creation of an HttpExchange on the network thread's context object; the
 * exchange hands its result to a callback that fulfils a promise, and the waiting coroutine then
 * returns the answer or throws the error. The helpers on HttpRequest match header names without
 * regard to case and derive the total time limit.
 */
#include "service/HttpClient.h"

#include "common/DiagnosticLog.h"
#include "common/Error.h"
#include "service/HttpExchange.h"
#include "service/NetworkFailure.h"
#include "service/NetworkThread.h"

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace dixo {

void HttpRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    headers.removeIf([&](const auto &entry) { return entry.first.compare(name, Qt::CaseInsensitive) == 0; });
    headers.append({name, value});
}

QByteArray HttpRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

std::chrono::milliseconds HttpRequest::totalDeadline() const
{
    if (deadline)
        return *deadline;
    // A 1 MiB body at 256 KiB per second adds 4000 ms, so the default 15 s time-out gives 19 s in
    // total.
    const qint64 bodyBytes = streamedBody ? streamedBody->size() : body.size();
    return timeout + std::chrono::milliseconds(bodyBytes * 1000 / kSlowestUploadBytesPerSecond);
}

namespace HttpClient {

namespace {

const LogChannel networkLog{QStringLiteral("Network")};

std::atomic<double> timeoutScale{1.0};

std::chrono::milliseconds scaled(std::chrono::milliseconds interval)
{
    // Never below 1 ms: 15000 ms at a scale of 0.00001 would otherwise be cut to 0.
    return std::chrono::milliseconds(
        std::max<qint64>(1, static_cast<qint64>(static_cast<double>(interval.count()) * timeoutScale)));
}

} // namespace

void setTimeoutScale(double scale)
{
    timeoutScale = scale;
}

QCoro::Task<HttpAnswer> send(HttpRequest request)
{
    const QString scheme = request.url.scheme();
    if (!request.url.isValid() || request.url.isRelative() || request.url.host().isEmpty()
        || (scheme != u"http" && scheme != u"https"))
        throw transportError(NetworkFailure::InvalidAddress);

    // Taken now because the request is moved into the lambda below; the query is left out of the
    // log.
    const QString what = QString::fromLatin1(request.method) + u' ' + request.url.path();
    const auto idle = scaled(request.timeout);
    const auto deadline = scaled(request.totalDeadline());

    auto promise = std::make_shared<QPromise<ExchangeResult>>();
    QFuture<ExchangeResult> future = promise->future();
    promise->start();
    QObject *context = NetworkThread::context();
    QMetaObject::invokeMethod(
        context,
        [context, promise, idle, deadline, request = std::move(request)]() mutable {
            // Created inside the queued call because a QObject must live in the thread of its
            // parent; it deletes itself after delivering its result.
            auto *exchange = new HttpExchange(
                std::move(request), idle, deadline,
                [promise](ExchangeResult result) {
                    promise->addResult(std::move(result));
                    promise->finish();
                },
                context);
            exchange->start();
        },
        Qt::QueuedConnection);

    ExchangeResult result = co_await future;
    if (result.error) {
        // The user reads the Spanish description; the network layer's own words stay here.
        networkLog(what + QStringLiteral(" failed: ") + result.error->description()
                   + (result.error->detail().isEmpty() ? QString() : QStringLiteral(" (") + result.error->detail() + u')'));
        throw *result.error;
    }
    co_return std::move(*result.answer);
}

} // namespace HttpClient

} // namespace dixo
