#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QWebSocket>

#include <memory>
#include <vector>

namespace dixo::test {

class TestService;

// The service's "/api/transcribe/realtime" WebSocket on a TestService. It records every
// session's request address, binary messages and close code, and sends what a test scripts:
// messages queued before the client connects go out right after the handshake.
class TestRealtimeEndpoint : public QObject
{
    Q_OBJECT

public:
    struct Message
    {
        enum class Kind { Text, Binary } kind;
        QByteArray bytes;
    };

    struct Session
    {
        QUrl requestUrl;
        QList<QByteArray> binaryMessages;
        QList<QString> textMessages;
        int closeCode = -1;   // the client's close code; -1 while open or when it just vanished
        bool disconnected = false;

        QByteArray audio() const;   // all binary messages joined
    };

    explicit TestRealtimeEndpoint(TestService &service, QObject *parent = nullptr);
    ~TestRealtimeEndpoint() override;

    // Sent on the next connection once it is open.
    void enqueueText(const QByteArray &json);
    void enqueueBinary(const QByteArray &bytes);

    // On the latest open session.
    void sendText(const QByteArray &json);
    void sendBinary(const QByteArray &bytes);
    void dropConnection();   // aborts the TCP connection without a close frame
    // A chatty server: `count` "delta" messages of `piece` each, as fast as the socket takes them.
    void sendDeltaFlood(int count, const QString &piece);

    const QList<Session> &sessions() const { return m_sessions; }
    qsizetype binaryMessageCount() const;   // over all sessions

Q_SIGNALS:
    void sessionOpened();
    void binaryMessageReceived();
    void sessionClosed();

private:
    void accept();

    QList<Session> m_sessions;
    std::vector<std::unique_ptr<QWebSocket>> m_sockets;
    QList<Message> m_greeting;
};

} // namespace dixo::test

#include <QTcpServer>
#include <QTcpSocket>

namespace dixo::test {

// A realtime service that misbehaves on purpose, on 127.0.0.1: it takes the connection and then
// either never completes the WebSocket handshake, or completes it and never reads again (the
// client's audio piles up in its socket). Records how many connections it took.
class MisbehavingRealtimeServer : public QObject
{
    Q_OBJECT

public:
    enum class Behaviour { NeverCompleteHandshake, ReadNothing };

    explicit MisbehavingRealtimeServer(Behaviour behaviour, QObject *parent = nullptr);
    ~MisbehavingRealtimeServer() override;

    QUrl url() const;   // http://127.0.0.1:<port>, as a service base URL
    int connectionCount() const { return m_connections; }
    bool handshakeAnswered() const { return m_answered; }

Q_SIGNALS:
    void connectionTaken();

private:
    void take(QTcpSocket *socket);

    Behaviour m_behaviour;
    QTcpServer m_server;
    QList<QTcpSocket *> m_sockets;
    int m_connections = 0;
    bool m_answered = false;
};

} // namespace dixo::test
