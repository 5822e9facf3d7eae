#pragma once

#include "service/HttpClient.h"
#include "service/HttpResponseParser.h"
#include "service/NetworkFailure.h"

#include <QList>
#include <QObject>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QSslSocket;

namespace dixo {

struct ExchangeResult
{
    std::optional<HttpAnswer> answer;
    std::optional<TransportError> error;
};

// One HTTP/1.1 request and its answer on one connection, on the thread it lives on. The body
// goes out from its reader in small pieces as the socket drains; the answer is read as it
// arrives into a parser that stops at the size cap. Redirects are followed only within the
// same origin (a request may carry a token, a password or a key). It deletes itself after
// calling `done` once.
class HttpExchange final : public QObject
{
public:
    using Done = std::function<void(ExchangeResult)>;

    HttpExchange(HttpRequest request, std::chrono::milliseconds idleTimeout, std::chrono::milliseconds deadline,
                 Done done, QObject *parent);
    ~HttpExchange() override;

    void start();

private:
    void connectTo(const QUrl &url);
    void sendRequest();
    void pumpUpload();
    void readAnswer();
    void onParsed(HttpResponseParser::State state);
    void onAnswer();
    void onSocketError();
    void onClosed();
    void touch();
    void fail(NetworkFailure failure, const QString &detail = {});
    void finish(ExchangeResult result);
    void dropSocket();
    qint64 unsentBytes() const;

    HttpRequest m_request;
    std::chrono::milliseconds m_idleTimeout;
    Done m_done;
    QTimer m_idle;
    QTimer m_deadline;
    QUrl m_url;
    QSslSocket *m_socket = nullptr;
    bool m_tls = false;
    QList<QSslError> m_sslErrors;
    std::optional<HttpResponseParser> m_parser;
    std::unique_ptr<QIODevice> m_upload;
    qint64 m_uploadLeft = 0;
    QByteArray m_readBuffer;
    int m_redirects = 0;
    bool m_finished = false;
};

} // namespace dixo
