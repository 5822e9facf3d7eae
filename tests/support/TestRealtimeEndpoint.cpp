#include "support/TestRealtimeEndpoint.h"

#include "support/TestService.h"

namespace dixo::test {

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
        while (service.hasPendingWebSocketConnections()) {
            m_sockets.push_back(service.nextPendingWebSocketConnection());
            accept();
        }
    });
}

TestRealtimeEndpoint::~TestRealtimeEndpoint()
{
    for (auto &socket : m_sockets)
        socket->disconnect(this);
}

void TestRealtimeEndpoint::accept()
{
    QWebSocket *socket = m_sockets.back().get();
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
        if (socket->closeCode() != QWebSocketProtocol::CloseCodeAbnormalDisconnection)
            session.closeCode = socket->closeCode();
        Q_EMIT sessionClosed();
    });
    for (const Message &message : std::exchange(m_greeting, {})) {
        if (message.kind == Message::Kind::Text)
            socket->sendTextMessage(QString::fromUtf8(message.bytes));
        else
            socket->sendBinaryMessage(message.bytes);
    }
    Q_EMIT sessionOpened();
}

void TestRealtimeEndpoint::enqueueText(const QByteArray &json)
{
    m_greeting << Message{Message::Kind::Text, json};
}

void TestRealtimeEndpoint::enqueueBinary(const QByteArray &bytes)
{
    m_greeting << Message{Message::Kind::Binary, bytes};
}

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
    if (!m_sockets.empty())
        m_sockets.back()->abort();
}

qsizetype TestRealtimeEndpoint::binaryMessageCount() const
{
    qsizetype count = 0;
    for (const Session &session : m_sessions)
        count += session.binaryMessages.size();
    return count;
}

} // namespace dixo::test
