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
