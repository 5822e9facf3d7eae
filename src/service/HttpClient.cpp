#include "service/HttpClient.h"

#include "common/Error.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>

#include <qcoro/qcoronetworkreply.h>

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

namespace HttpClient {

namespace {

Q_LOGGING_CATEGORY(lcHttp, "dixo.http", QtWarningMsg)

// QNetworkAccessManager is not thread-safe: one per thread, gone with the thread.
QNetworkAccessManager &manager()
{
    thread_local QPointer<QNetworkAccessManager> perThread;
    if (!perThread) {
        auto *created = new QNetworkAccessManager;
        QThread *thread = QThread::currentThread();
        if (QCoreApplication::instance() && thread == QCoreApplication::instance()->thread())
            created->setParent(QCoreApplication::instance());
        else
            QObject::connect(thread, &QThread::finished, created, &QObject::deleteLater);
        perThread = created;
    }
    return *perThread;
}

// Errors below 200 are failures of the transport itself: connection, TLS, proxy, time-out.
// From 200 on, Qt reports an HTTP status it does not like, and the answer is still an answer.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

std::atomic<double> timeoutScale{1.0};

} // namespace

void setTimeoutScale(double scale)
{
    timeoutScale = scale;
}

QCoro::Task<HttpAnswer> send(HttpRequest request)
{
    if (!request.url.isValid() || request.url.isRelative())
        throw TransportError(QNetworkReply::ProtocolUnknownError,
                             QStringLiteral("La dirección del servicio no es válida."));

    QNetworkRequest networkRequest(request.url);
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    networkRequest.setTransferTimeout(std::max(1, static_cast<int>(static_cast<double>(request.timeout.count()) * timeoutScale)));
    // Never let a redirect carry a bearer token or a password to another host.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::SameOriginRedirectPolicy);

    std::unique_ptr<QIODevice> upload;
    if (request.streamedBody) {
        upload = request.streamedBody->open();
        networkRequest.setHeader(QNetworkRequest::ContentLengthHeader, request.streamedBody->size());
    }
    std::unique_ptr<QNetworkReply> reply(
        upload ? manager().sendCustomRequest(networkRequest, request.method, upload.get())
               : manager().sendCustomRequest(networkRequest, request.method, request.body));

    bool oversized = false;
    const qint64 limit = request.maxResponseBytes;
    QNetworkReply *raw = reply.get();
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw, limit, &oversized](qint64 received, qint64 total) {
        if (received > limit || total > limit) {
            oversized = true;
            raw->abort();
        }
    });

    co_await qCoro(raw).waitForFinished();

    if (oversized)
        throw TransportError(QNetworkReply::UnknownContentError,
                             QStringLiteral("La respuesta del servidor es demasiado grande."));

    const QNetworkReply::NetworkError error = raw->error();
    qCDebug(lcHttp) << request.method << request.url.path() << "error" << error << "status"
                    << raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isTransportFailure(error)) {
        if (error == QNetworkReply::OperationCanceledError)
            throw TransportError(QNetworkReply::TimeoutError,
                                 QStringLiteral("Se agotó el tiempo de espera de la respuesta."));
        throw TransportError(error, raw->errorString());
    }

    HttpAnswer answer;
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        HttpResponse response;
        response.statusCode = status.toInt();
        response.headers = raw->rawHeaderPairs();
        answer.response = response;
    }
    answer.body = raw->readAll();
    if (answer.body.size() > limit)
        throw TransportError(QNetworkReply::UnknownContentError,
                             QStringLiteral("La respuesta del servidor es demasiado grande."));
    co_return answer;
}

} // namespace HttpClient

} // namespace dixo
