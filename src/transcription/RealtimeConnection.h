#pragma once

#include "transcription/AudioStreamConverter.h"
#include "transcription/RealtimeTranscriptionService.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QUrl>
#include <QWebSocket>

#include <memory>

namespace dixo {

// The fields the owner's thread, the capture thread and the socket thread share. Every access
// holds `mutex`; sends and posts are only queued under it, never waited for.
struct RealtimeTranscriptionService::Shared
{
    mutable QMutex mutex;
    bool isActive = false;
    std::shared_ptr<Connection> webSocketTask;
    std::unique_ptr<AudioStreamConverter> converter;
    QByteArray pendingData;
    QString accumulatedText;
    // Socket thread only: every connection not yet deleted, for the service's shutdown.
    QSet<Connection *> liveConnections;
};

// One WebSocket session, living on the service's socket thread. Messages sent before the
// handshake completes wait in order and go out once it does (QWebSocket would drop them).
class RealtimeTranscriptionService::Connection : public QObject
{
public:
    Connection(std::weak_ptr<Shared> shared, RealtimeTranscriptionService *service, QObject *ownerThreadContext);
    ~Connection() override;

    // All of these run on the socket thread.
    void open(const QUrl &url);
    void sendAudio(const QByteArray &chunk);
    // The final audio (when not empty), then the close frame with code 1000.
    void finish(const QByteArray &lastChunk, std::shared_ptr<Connection> self);
    // Drops the socket at once (the service is going away).
    void shutdown();

private:
    enum class State { Connecting, Open, Closed };

    bool isCurrent() const;
    void transmit(const QByteArray &chunk, bool reportFailure);
    void handleOpened();
    void handleClosed();
    void handleError(QAbstractSocket::SocketError error);
    void handleMessage(const QByteArray &utf8Json);
    void postUpdate(const QString &text);
    void log(const QString &message) const;

    std::weak_ptr<Shared> m_shared;
    RealtimeTranscriptionService *m_service;
    QObject *m_ownerThreadContext;
    QWebSocket *m_socket = nullptr;
    State m_state = State::Connecting;
    QQueue<QByteArray> m_waiting;          // audio sent before the handshake completed
    bool m_closeWhenOpen = false;
    bool m_deaf = false;                   // a receive failed: no more messages are handled
    std::shared_ptr<Connection> m_keepAlive;   // set by finish until the close completes
};

} // namespace dixo
