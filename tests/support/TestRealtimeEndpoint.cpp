/*
 * Provides two WebSocket peers for tests. TestRealtimeEndpoint takes over the connections a
 * TestService upgrades, records what each client sends in a session of its own and sends queued or
 * direct messages back. MisbehavingRealtimeServer works on bare TCP and leaves its client waiting,
 * either before the handshake is answered or after it. In the first, m_sockets and m_sessions grow
 * together: handlers find their session by index, and the send methods address the newest socket.
 */
#include "support/TestRealtimeEndpoint.h"

#include "support/TestService.h"

namespace dixo::test {

// Joins the messages in order of arrival, so "ab" and "c" give "abc" and the borders between them
// are lost.
QByteArray TestRealtimeEndpoint::Session::audio() const
{
    QByteArray all;
    for (const QByteArray &message : binaryMessages)
        all += message;
    return all;
}

TestRealtimeEndpoint::TestRealtimeEndpoint(TestService &service, QObject *parent) : QObject(parent)
{
    connect(&service, &QAbstractHttpServer::newWebSocketConnection, this, [this, &service] {
        // One signal may stand for several waiting connections, so the queue is emptied. The
        // socket is stored first because accept() works on the last one.
        while (service.hasPendingWebSocketConnections()) {
            m_sockets.push_back(service.nextPendingWebSocketConnection());
            accept();
        }
    });
}

TestRealtimeEndpoint::~TestRealtimeEndpoint()
{
    // A socket can emit disconnected() while it is being destroyed, when the session its handler
    // would write to may be gone.
    for (auto &socket : m_sockets)
        socket->disconnect(this);
}

void TestRealtimeEndpoint::accept()
{
    QWebSocket *socket = m_sockets.back().get();
    // Taken before the append, so it is the new session's position: 2 when two exist. The handlers
    // keep the index, not a reference, because a growing list moves its elements.
    const qsizetype index = m_sessions.size();
    m_sessions.append(Session{socket->requestUrl(), {}, {}, -1, false});
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, index](const QByteArray &message) {
        m_sessions[index].binaryMessages << message;
        Q_EMIT binaryMessageReceived();
    });
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, index](const QString &message) { m_sessions[index].textMessages << message; });
    connect(socket, &QWebSocket::disconnected, this, [this, index, socket] {
        Session &session = m_sessions[index];
        session.disconnected = true;
        // The abnormal code means that the connection was lost without a close frame; the session
        // then keeps -1, with disconnected set.
        if (socket->closeCode() != QWebSocketProtocol::CloseCodeAbnormalDisconnection)
            session.closeCode = socket->closeCode();
        Q_EMIT sessionClosed();
    });
    // The exchange empties the queue, so only the first connection after the enqueuing gets these
    // messages, in the order they were queued. sessionOpened() follows once they are handed to the
    // socket.
    for (const Message &message : std::exchange(m_greeting, {})) {
        if (message.kind == Message::Kind::Text)
            socket->sendTextMessage(QString::fromUtf8(message.bytes));
        else
            socket->sendBinaryMessage(message.bytes);
    }
    Q_EMIT sessionOpened();
}

// Held for the next connection; one that is already open does not get it.
void TestRealtimeEndpoint::enqueueText(const QByteArray &json)
{
    m_greeting << Message{Message::Kind::Text, json};
}

void TestRealtimeEndpoint::enqueueBinary(const QByteArray &bytes)
{
    m_greeting << Message{Message::Kind::Binary, bytes};
}

// Goes to the newest connection, and is dropped silently when there has been none.
void TestRealtimeEndpoint::sendText(const QByteArray &json)
{
    if (!m_sockets.empty())
        m_sockets.back()->sendTextMessage(QString::fromUtf8(json));
}

void TestRealtimeEndpoint::sendBinary(const QByteArray &bytes)
{
    if (!m_sockets.empty())
        m_sockets.back()->sendBinaryMessage(bytes);
}

void TestRealtimeEndpoint::dropConnection()
{
    // Ends the connection without a close frame, so the client sees it break off.
    if (!m_sockets.empty())
        m_sockets.back()->abort();
}

// Counts over all sessions, closed ones included.
qsizetype TestRealtimeEndpoint::binaryMessageCount() const
{
    qsizetype count = 0;
    for (const Session &session : m_sessions)
        count += session.binaryMessages.size();
    return count;
}

} // namespace dixo::test

#include <QCryptographicHash>
#include <cstring>
#include <QJsonDocument>
#include <QJsonObject>

namespace dixo::test {

void TestRealtimeEndpoint::sendDeltaFlood(int count, const QString &piece)
{
    if (m_sockets.empty())
        return;
    // Built once and sent count times; the piece "ab" gives {"text":"ab","type":"delta"}.
    const QString message = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("delta")}, {QStringLiteral("text"), piece}})
            .toJson(QJsonDocument::Compact));
    QWebSocket *socket = m_sockets.back().get();
    for (int i = 0; i < count; ++i)
        socket->sendTextMessage(message);
    // Pushes out what the network takes now, without waiting for the event loop.
    socket->flush();
}

MisbehavingRealtimeServer::MisbehavingRealtimeServer(Behaviour behaviour, QObject *parent)
    : QObject(parent), m_behaviour(behaviour)
{
    // Port 0 lets the system pick a free one, which url() reports.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            take(socket);
    });
}

MisbehavingRealtimeServer::~MisbehavingRealtimeServer()
{
    for (QTcpSocket *socket : std::as_const(m_sockets)) {
        // abort() emits signals, so the handlers are cut off first.
        socket->disconnect(this);
        socket->abort();
    }
}

QUrl MisbehavingRealtimeServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void MisbehavingRealtimeServer::take(QTcpSocket *socket)
{
    socket->setParent(this);
    m_sockets << socket;
    ++m_connections;
    Q_EMIT connectionTaken();
    if (m_behaviour == Behaviour::NeverCompleteHandshake) {
        // Reads the request and says nothing, forever.
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        return;
    }
    // Shared between calls of the handler, because the request header may arrive in several
    // pieces.
    auto request = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, request] {
        if (m_answered && request->isEmpty())
            return;
        *request += socket->readAll();
        // The blank line ends the header; until it is there, the handler returns and waits for
        // more.
        const qsizetype end = request->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        QByteArray key;
        for (const QByteArray &line : request->left(end).split('\n')) {
            if (line.toLower().startsWith("sec-websocket-key:"))
                key = line.mid(int(strlen("sec-websocket-key:"))).trimmed();
        }
        // The client checks this value: the SHA-1 of its key joined to the fixed text of the
        // WebSocket standard, in Base64. With a wrong one it would refuse the upgrade.
        const QByteArray accept
            = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
        socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: "
                      + accept + "\r\n\r\n");
        socket->flush();
        m_answered = true;
        request->clear();
        // From now on nothing is read: the kernel's buffers fill, then the client's.
        socket->setReadBufferSize(1);
        // Removing the handler alone would not stop the reading, as the socket goes on filling its
        // own buffer; the limit of one byte above does that.
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    });
}

} // namespace dixo::test
