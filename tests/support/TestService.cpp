/*
 * Records every request that reaches handleRequest and answers it with the script for its path.
 * handleRequest stores the request, emits requestReceived, asks answerFor for the script and hands
 * it to deliver, at once or after the scripted delay. deliver writes the response bytes to the
 * socket by hand, which is what makes broken, cut and silent answers possible; stream does the
 * same for bodies that go on and on. The mutex guards the recorded requests and the scripts, while
 * m_streamedBytes is changed outside it.
 */
#include "support/TestService.h"

#include <QHttpServerRequest>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace dixo::test {

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Tells a header sent with an empty value from one that is absent; header() returns an empty array
// for both.
bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

TestService::TestService(QObject *parent) : QAbstractHttpServer(parent)
{
    // Port 0 lets the system pick a free port, so several services can run side by side; url()
    // then reports the port that was picked.
    m_port = listen(QHostAddress::LocalHost, 0);
    Q_ASSERT(m_port != 0);
}

TestService::TestService(const QSslCertificate &certificate, const QSslKey &key, QObject *parent)
    : QAbstractHttpServer(parent), m_tls(true)
{
    // The certificate goes in before listen(), so the server that starts listening is already set
    // up for TLS.
    sslSetup(certificate, key);
    m_port = listen(QHostAddress::LocalHost, 0);
    Q_ASSERT(m_port != 0);
}

QUrl TestService::url() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(m_port));
}

void TestService::enqueue(const QString &path, const ScriptedAnswer &answer)
{
    QMutexLocker lock(&m_mutex);
    m_queues[path].enqueue(answer);
}

void TestService::setDefault(const QString &path, const ScriptedAnswer &answer)
{
    QMutexLocker lock(&m_mutex);
    m_defaults.insert(path, answer);
}

void TestService::setHandler(const QString &path, Handler handler)
{
    QMutexLocker lock(&m_mutex);
    m_handlers.insert(path, std::move(handler));
}

QList<RecordedRequest> TestService::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

QList<RecordedRequest> TestService::requests(const QString &path) const
{
    QMutexLocker lock(&m_mutex);
    QList<RecordedRequest> result;
    for (const RecordedRequest &request : m_requests) {
        if (request.path == path)
            result << request;
    }
    return result;
}

void TestService::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
}

ScriptedAnswer TestService::answerFor(const RecordedRequest &request)
{
    Handler handler;
    {
        QMutexLocker lock(&m_mutex);
        // A drained queue stays in the hash, so an empty one has to be skipped here for the
        // handler or the default to get its turn.
        if (auto it = m_queues.find(request.path); it != m_queues.end() && !it->isEmpty())
            return it->dequeue();
        handler = m_handlers.value(request.path);
        if (!handler) {
            if (auto it = m_defaults.constFind(request.path); it != m_defaults.constEnd())
                return *it;
            return ScriptedAnswer::json(404, "{\"error\":\"not found\"}");
        }
    }
    // The handler was copied under the lock and runs after its release. It can therefore call
    // requests() or enqueue() on this service, which would deadlock on the non-recursive mutex
    // otherwise.
    return handler(request);
}

bool TestService::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    RecordedRequest recorded;
    // Turns the enum value into its name and then into upper case, so Get is recorded as "GET".
    recorded.method = QVariant::fromValue(request.method()).toByteArray().toUpper();
    // The path leaves out the query, so a request for "/a?x=1" is answered by the scripts for
    // "/a".
    recorded.path = request.url().path();
    recorded.query = request.query();
    recorded.headers = request.headers();
    recorded.body = request.body();
    {
        QMutexLocker lock(&m_mutex);
        m_requests << recorded;
    }
    // Emitted after the lock is released and before an answer is chosen: a directly connected slot
    // finds this request in requests() and can still script its answer.
    Q_EMIT requestReceived(recorded.path);
    // A WebSocket handshake taken without an answer goes on to the server's WebSocket
    // endpoint (TestRealtimeEndpoint takes the sockets).
    if (recorded.header("upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
        return true;

    const ScriptedAnswer answer = answerFor(recorded);
    if (answer.delay.count() > 0) {
        // The client may be gone before the delay has passed. The guard turns null when the socket
        // is deleted, and with this as its context the timer does not fire into a destroyed
        // service.
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(answer.delay, this, [this, guard, answer] {
            if (guard)
                deliver(guard, answer);
        });
    } else {
        deliver(socket, answer);
    }
    return true;
}

void TestService::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    deliver(socket, ScriptedAnswer::json(404, "{\"error\":\"not found\"}"));
}

void TestService::deliver(QTcpSocket *socket, const ScriptedAnswer &answer)
{
    using B = ScriptedAnswer::Behaviour;
    switch (answer.behaviour) {
    case B::NeverAnswer:
        // The socket is left open and nothing is written to it, so the client runs into its own
        // timeout.
        return;
    case B::CloseWithoutAnswer:
        socket->abort();
        return;
    case B::NotHttp:
        socket->write("SSH-2.0-OpenSSH_9.2\r\nthis is not http\r\n\r\n");
        socket->flush();
        socket->disconnectFromHost();
        return;
    case B::Raw:
        socket->write(answer.body);
        socket->disconnectFromHost();
        return;
    case B::EndlessChunked:
    case B::Trickle:
        stream(socket, answer);
        return;
    case B::Respond:
    case B::ResetMidBody:
        break;
    }

    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Scripted\r\n";
    if (!answer.contentType.isEmpty())
        head += "Content-Type: " + answer.contentType + "\r\n";
    for (const auto &[name, value] : answer.extraHeaders)
        head += name + ": " + value + "\r\n";
    // The length is that of the whole body even for ResetMidBody: a body of 10 bytes is announced
    // as 10, and 5 are sent.
    head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    if (answer.behaviour == B::ResetMidBody) {
        socket->write(answer.body.left(answer.body.size() / 2));
        // abort() throws away what is still buffered, so the head and the half body are flushed to
        // the system first.
        socket->flush();
        socket->abort();
        return;
    }
    socket->write(answer.body);
    socket->disconnectFromHost();
}

} // namespace dixo::test

namespace dixo::test {

// Writes only while the client drains the socket, so the server itself holds little and the
// bytes counted are the bytes the client was offered.
void TestService::stream(QTcpSocket *socket, const ScriptedAnswer &answer)
{
    using B = ScriptedAnswer::Behaviour;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Scripted\r\n";
    if (!answer.contentType.isEmpty())
        head += "Content-Type: " + answer.contentType + "\r\n";
    if (answer.behaviour == B::EndlessChunked)
        head += "Transfer-Encoding: chunked\r\n\r\n";
    else
        head += "Content-Length: 1000000\r\n\r\n";
    socket->write(head);

    QPointer<QTcpSocket> guard(socket);
    if (answer.behaviour == B::EndlessChunked) {
        // One chunk is its size in hex, "10000" for 65536 bytes, then the data, each followed by a
        // line break. The zero-length chunk that would end the body is never sent.
        const QByteArray chunk = QByteArray::number(64 * 1024, 16) + "\r\n" + QByteArray(64 * 1024, 'a') + "\r\n";
        auto refill = [this, guard, chunk] {
            // Tops the buffer up to 256 KiB: from empty, four framed chunks of 65545 bytes make
            // 262180, which is past the limit of 262144. The next round comes with bytesWritten,
            // once the client has read some.
            while (guard && guard->state() == QAbstractSocket::ConnectedState && guard->bytesToWrite() < 256 * 1024) {
                guard->write(chunk);
                m_streamedBytes += 64 * 1024;
            }
        };
        connect(socket, &QTcpSocket::bytesWritten, this, refill);
        refill();
        return;
    }
    // Owned by the socket, so the ticking ends when the socket is deleted.
    auto *timer = new QTimer(socket);
    connect(timer, &QTimer::timeout, this, [this, guard] {
        if (guard && guard->state() == QAbstractSocket::ConnectedState) {
            guard->write("a");
            ++m_streamedBytes;
        }
    });
    timer->start(answer.trickleInterval);
}

} // namespace dixo::test
