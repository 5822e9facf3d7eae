#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QQueue>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>

namespace dixo::test {

struct RecordedRequest
{
    QByteArray method;
    QString path;
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // Case-insensitive header lookup; empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
};

// What the service does with one request.
struct ScriptedAnswer
{
    enum class Behaviour {
        Respond,          // status line, headers and body
        CloseWithoutAnswer,
        NeverAnswer,      // keeps the connection open and silent
        ResetMidBody,     // announces the whole body, sends half of it, then closes
        NotHttp,          // answers bytes that are not an HTTP response
        EndlessChunked,   // a chunked body that never ends, sent as fast as the client reads
        Trickle,          // the head, then one byte of the body per `trickleInterval`
        Raw,              // `body` is the whole answer, written as it is, then the connection closes
    };

    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> extraHeaders;
    std::chrono::milliseconds delay{0};
    std::chrono::milliseconds trickleInterval{1000};
    Behaviour behaviour = Behaviour::Respond;

    static ScriptedAnswer json(int status, const QByteArray &body)
    {
        ScriptedAnswer answer;
        answer.status = status;
        answer.body = body;
        return answer;
    }
    static ScriptedAnswer with(Behaviour behaviour)
    {
        ScriptedAnswer answer;
        answer.behaviour = behaviour;
        return answer;
    }
};

// A scriptable stand-in for the Dixo service and the Mistral API on 127.0.0.1. It records
// every request; each path answers from its queue of scripted answers, then from its
// handler, then with its default, then 404.
class TestService : public QAbstractHttpServer
{
    Q_OBJECT

public:
    using Handler = std::function<ScriptedAnswer(const RecordedRequest &)>;

    explicit TestService(QObject *parent = nullptr);
    // Serves HTTPS with this certificate and key instead.
    TestService(const QSslCertificate &certificate, const QSslKey &key, QObject *parent = nullptr);

    QUrl url() const;   // http://127.0.0.1:<port> (https:// when serving TLS)

    // Body bytes written by the endless and trickling answers so far.
    qint64 streamedBytes() const { return m_streamedBytes; }

    void enqueue(const QString &path, const ScriptedAnswer &answer);
    void setDefault(const QString &path, const ScriptedAnswer &answer);
    void setHandler(const QString &path, Handler handler);

    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requests(const QString &path) const;
    void clearRequests();

Q_SIGNALS:
    void requestReceived(const QString &path);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    ScriptedAnswer answerFor(const RecordedRequest &request);
    void deliver(QTcpSocket *socket, const ScriptedAnswer &answer);
    void stream(QTcpSocket *socket, const ScriptedAnswer &answer);

    quint16 m_port = 0;
    bool m_tls = false;
    qint64 m_streamedBytes = 0;
    mutable QMutex m_mutex;
    QList<RecordedRequest> m_requests;
    QHash<QString, QQueue<ScriptedAnswer>> m_queues;
    QHash<QString, ScriptedAnswer> m_defaults;
    QHash<QString, Handler> m_handlers;
};

} // namespace dixo::test

// Declared with the type, before any test puts it into QTest data or a QVariant.
Q_DECLARE_METATYPE(dixo::test::ScriptedAnswer)
