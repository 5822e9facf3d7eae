#pragma once

#include "transcription/AudioStreamConverter.h"
#include "transcription/RealtimeTranscriptionService.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QElapsedTimer>
#include <QSet>
#include <QTimer>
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
    quint64 textVersion = 0;       // counts the deltas of the session; 0 after start
    bool updatePosted = false;     // an update is on its way to the owner's thread
    bool streamDropped = false;    // a limit ended the live stream of this session
    bool textLimitReached = false;
    Limits limits;
    // Socket thread only: every connection not yet deleted, for the service's shutdown.
    QSet<Connection *> liveConnections;
};

// Hands the newest live text to the owner at most once per update interval, however fast the
// deltas come: the owner's event queue holds at most one update of ours at a time.
class RealtimeTranscriptionService::UpdatePacer : public QObject
{
public:
    UpdatePacer(std::weak_ptr<Shared> shared, RealtimeTranscriptionService *service);

    // Owner's thread: a new session begins; nothing of the old one is delivered any more.
    void reset(std::chrono::milliseconds interval);
    // Socket thread, with the shared lock held: the text changed.
    void textChanged();

private:
    void arrive();
    void deliver();

    std::weak_ptr<Shared> m_shared;
    RealtimeTranscriptionService *m_service;
    QTimer m_timer;
    QElapsedTimer m_sinceDelivery;
    quint64 m_deliveredVersion = 0;
    std::chrono::milliseconds m_interval{0};
};

// One WebSocket session, living on the service's socket thread. Messages sent before the
// handshake completes wait in order and go out once it does (QWebSocket would drop them).
class RealtimeTranscriptionService::Connection : public QObject
{
public:
    Connection(std::weak_ptr<Shared> shared, UpdatePacer *pacer, const Limits &limits);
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
    void sendFailed(const QString &reason, bool reportFailure);
    void endFailureEpisode();
    void drop(const QString &reason);
    void handleOpened();
    void handleClosed();
    void handleError(QAbstractSocket::SocketError error);
    void handleMessage(const QByteArray &utf8Json);
    void log(const QString &message) const;

    std::weak_ptr<Shared> m_shared;
    UpdatePacer *m_pacer;
    const Limits m_limits;
    QWebSocket *m_socket = nullptr;
    QTimer m_handshakeTimer;
    State m_state = State::Connecting;
    QQueue<QByteArray> m_waiting;          // audio sent before the handshake completed
    qint64 m_waitingBytes = 0;
    int m_failedSends = 0;                 // of the current failure episode
    bool m_dropped = false;
    bool m_closeWhenOpen = false;
    bool m_deaf = false;                   // a receive failed: no more messages are handled
    std::shared_ptr<Connection> m_keepAlive;   // set by finish until the close completes
};

} // namespace dixo
