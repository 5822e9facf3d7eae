/*
 * Runs one live transcription socket and passes its text on at a limited pace. Connection queues
 * audio until the handshake is done, then sends it directly, and adds incoming deltas to the text
 * in Shared under its mutex. UpdatePacer is told of each change, hops to its own thread and
 * delivers the newest text at most once per interval. Connections hold Shared weakly and compare
 * themselves with its current task, so a replaced one cannot touch the new session's text. A
 * stream that stalls or overflows is dropped for good.
 */
#include "transcription/RealtimeConnection.h"

#include "common/DiagnosticLog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QTimer>

namespace dixo {

namespace {

// How long a closing connection waits for the server's close frame before it drops the socket.
constexpr auto kCloseGrace = std::chrono::seconds(5);
constexpr int kDoneLogLength = 80;

// The first `count` user-perceived characters.
QString firstCharacters(const QString &text, int count)
{
    // Cutting at grapheme boundaries keeps a letter and its combining accent together. A text with
    // fewer than `count` characters comes back whole.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    while (seen < count && finder.toNextBoundary() != -1)
        ++seen;
    return seen < count || finder.position() < 0 ? text : text.left(finder.position());
}

} // namespace

RealtimeTranscriptionService::UpdatePacer::UpdatePacer(std::weak_ptr<Shared> shared,
                                                       RealtimeTranscriptionService *service)
    : m_shared(std::move(shared)), m_service(service)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &UpdatePacer::deliver);
}

void RealtimeTranscriptionService::UpdatePacer::reset(std::chrono::milliseconds interval)
{
    // Cancels a delivery still pending from the previous session. Version 0 stands for no text
    // delivered; m_sinceDelivery is kept, so the spacing also holds across sessions.
    m_timer.stop();
    m_deliveredVersion = 0;
    m_interval = interval;
}

// Called with the shared mutex held, which guards updatePosted. The flag merges bursts: 50 deltas
// arriving before the next delivery post one event, not 50.
void RealtimeTranscriptionService::UpdatePacer::textChanged()
{
    auto shared = m_shared.lock();
    if (!shared || shared->updatePosted)
        return;
    shared->updatePosted = true;
    // This object goes away only after the socket thread has stopped.
    QMetaObject::invokeMethod(this, &UpdatePacer::arrive, Qt::QueuedConnection);
}

void RealtimeTranscriptionService::UpdatePacer::arrive()
{
    if (m_timer.isActive())
        return;   // the pending delivery takes the newest text
    const qint64 interval = m_interval.count();
    // Before any delivery the interval counts as already over, so the first text goes out at once.
    // With an interval of 100 ms and a delivery 30 ms ago, the timer waits the remaining 70 ms.
    const qint64 elapsed = m_sinceDelivery.isValid() ? m_sinceDelivery.elapsed() : interval;
    if (elapsed >= interval) {
        deliver();
        return;
    }
    m_timer.start(std::chrono::milliseconds(interval - elapsed));
}

void RealtimeTranscriptionService::UpdatePacer::deliver()
{
    const auto shared = m_shared.lock();
    if (!shared)
        return;
    QString text;
    {
        QMutexLocker lock(&shared->mutex);
        // Cleared under the same lock that copies the text: a delta is either in this copy or
        // finds the flag down and posts again.
        shared->updatePosted = false;
        // A post of a session that has since been replaced brings nothing new.
        if (shared->textVersion == m_deliveredVersion)
            return;
        m_deliveredVersion = shared->textVersion;
        text = shared->accumulatedText;
    }
    m_sinceDelivery.start();
    // The callback runs after the lock is released, so it may take the mutex itself, and the
    // socket thread does not wait for it.
    if (m_service->onTranscriptionUpdate)
        m_service->onTranscriptionUpdate(text);
}

RealtimeTranscriptionService::Connection::Connection(std::weak_ptr<Shared> shared, UpdatePacer *pacer,
                                                     const Limits &limits)
    : m_shared(std::move(shared)), m_pacer(pacer), m_limits(limits)
{
    m_handshakeTimer.setParent(this);   // moves to the socket thread with the connection
    m_handshakeTimer.setSingleShot(true);
    connect(&m_handshakeTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::Connecting)
            drop(QStringLiteral("the handshake did not complete within %1 ms").arg(m_limits.handshakeTimeout.count()));
    });
}

RealtimeTranscriptionService::Connection::~Connection()
{
    if (auto shared = m_shared.lock())
        shared->liveConnections.remove(this);
}

void RealtimeTranscriptionService::Connection::open(const QUrl &url)
{
    if (auto shared = m_shared.lock())
        shared->liveConnections.insert(this);
    // The socket is made here as a child, so open has to run on the thread the connection lives
    // on.
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // Qt would accept messages of up to about 2 GiB.
    m_socket->setMaxAllowedIncomingMessageSize(kMaxIncomingMessageSize);
    m_socket->setMaxAllowedIncomingFrameSize(kMaxIncomingMessageSize);
    connect(m_socket, &QWebSocket::connected, this, &Connection::handleOpened);
    connect(m_socket, &QWebSocket::disconnected, this, &Connection::handleClosed);
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &Connection::handleError);
    connect(m_socket, &QWebSocket::textMessageReceived, this,
            [this](const QString &message) { handleMessage(message.toUtf8()); });
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &message) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        // The conversion to QString is what runs the decoder, so hasError means something only
        // after it. The original bytes are passed on, and invalid UTF-8 is ignored.
        const QString text = decoder(message);
        if (!decoder.hasError())
            handleMessage(message);
    });
    // Started before the socket opens, so the limit covers name lookup, connecting and the
    // WebSocket upgrade together.
    m_handshakeTimer.start(m_limits.handshakeTimeout);
    m_socket->open(url);
}

void RealtimeTranscriptionService::Connection::sendAudio(const QByteArray &chunk)
{
    transmit(chunk, true);
}

// Sends the last chunk and closes in order. While still connecting, the close is put off until
// handleOpened has sent the queue. `self` keeps the connection alive until the socket closes, the
// stream is dropped or the grace time of 5 seconds ends; that time also caps a handshake still
// under way. If the connection is already closed, `self` is released on return.
void RealtimeTranscriptionService::Connection::finish(const QByteArray &lastChunk, std::shared_ptr<Connection> self)
{
    if (!lastChunk.isEmpty() && !m_dropped)
        transmit(lastChunk, false);
    endFailureEpisode();
    switch (m_state) {
    case State::Connecting:
        m_closeWhenOpen = true;
        break;
    case State::Open:
        m_socket->close(QWebSocketProtocol::CloseCodeNormal);
        break;
    case State::Closed:
        return;
    }
    m_keepAlive = std::move(self);
    QTimer::singleShot(kCloseGrace, this, [this] {
        if (m_socket)
            m_socket->abort();
        m_keepAlive.reset();
    });
}

void RealtimeTranscriptionService::Connection::shutdown()
{
    m_state = State::Closed;
    m_handshakeTimer.stop();
    m_waiting.clear();
    m_waitingBytes = 0;
    if (m_socket) {
        // Disconnected first, so that abort does not lead into handleClosed.
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket;
        m_socket = nullptr;
    }
    // Has to come last: it may release the final reference and destroy this object.
    m_keepAlive.reset();
}

bool RealtimeTranscriptionService::Connection::isCurrent() const
{
    const auto shared = m_shared.lock();
    if (!shared)
        return false;
    QMutexLocker lock(&shared->mutex);
    // Only the address is compared, under the lock because other threads may replace the task.
    return shared->isActive && shared->webSocketTask.get() == this;
}

void RealtimeTranscriptionService::Connection::transmit(const QByteArray &chunk, bool reportFailure)
{
    if (m_dropped)
        return;
    switch (m_state) {
    case State::Connecting:
        m_waiting.enqueue(chunk);
        m_waitingBytes += chunk.size();
        // The limit counts bytes, not chunks: with a limit of 1000 and 900 waiting, a chunk of 200
        // makes 1100 and drops the stream. Reaching the limit exactly is still allowed.
        if (m_waitingBytes > m_limits.maxUnsentBytes)
            drop(QStringLiteral("%1 bytes of audio wait for the handshake").arg(m_waitingBytes));
        return;
    case State::Open:
        // Anything but the full chunk length counts as a failed send and falls through to
        // sendFailed.
        if (m_socket->sendBinaryMessage(chunk) == chunk.size()) {
            endFailureEpisode();
            // A server that reads nothing leaves it all in our socket's buffer.
            if (m_socket->bytesToWrite() > m_limits.maxUnsentBytes)
                drop(QStringLiteral("%1 bytes of audio are not taken by the server").arg(m_socket->bytesToWrite()));
            return;
        }
        break;
    case State::Closed:
        break;
    }
    const QString reason = m_socket && !m_socket->errorString().isEmpty() ? m_socket->errorString()
                                                                         : QStringLiteral("Socket is not connected");
    sendFailed(reason, reportFailure);
}

void RealtimeTranscriptionService::Connection::sendFailed(const QString &reason, bool reportFailure)
{
    if (!reportFailure || m_shared.expired())
        return;
    // One line per failure episode; its length follows when it ends.
    if (m_failedSends++ == 0)
        log(QStringLiteral("Send error: ") + reason);
}

void RealtimeTranscriptionService::Connection::endFailureEpisode()
{
    // A single failure was already told in full by its first line. After three, this adds that 3
    // chunks were not sent.
    if (m_failedSends > 1 && !m_shared.expired())
        log(QStringLiteral("Send errors ended: %1 chunks not sent").arg(m_failedSends));
    m_failedSends = 0;
}

void RealtimeTranscriptionService::Connection::drop(const QString &reason)
{
    if (m_dropped)
        return;
    // Set before anything else, so later calls to drop or transmit return at once.
    m_dropped = true;
    m_handshakeTimer.stop();
    m_waiting.clear();
    m_waitingBytes = 0;
    if (const auto shared = m_shared.lock()) {
        QMutexLocker lock(&shared->mutex);
        // Only the current connection may mark the stream as dropped and discard pending audio; an
        // older one would otherwise wipe the data of the session that replaced it.
        if (shared->webSocketTask.get() == this) {
            shared->streamDropped = true;
            shared->pendingData.clear();
        }
    }
    log(QStringLiteral("Live stream dropped, the recording goes on: ") + reason);
    m_state = State::Closed;
    if (m_socket) {
        // With the signals cut, abort does not reach handleClosed, so the drop is logged once. The
        // socket object itself stays until shutdown or destruction.
        m_socket->disconnect(this);
        m_socket->abort();
    }
    m_keepAlive.reset();
}

void RealtimeTranscriptionService::Connection::handleOpened()
{
    // The state changes before the queue is emptied; in Connecting, transmit would put each chunk
    // back and the loop would not end.
    m_state = State::Open;
    m_handshakeTimer.stop();
    log(QStringLiteral("WebSocket connected"));
    m_waitingBytes = 0;
    // Sending can itself drop the stream when the socket's buffer passes the limit, hence the
    // check on each round.
    while (!m_waiting.isEmpty() && !m_dropped)
        transmit(m_waiting.dequeue(), true);
    // Carries out the close that finish put off, after the queued audio so that the server gets
    // all of it first.
    if (m_closeWhenOpen && !m_dropped)
        m_socket->close(QWebSocketProtocol::CloseCodeNormal);
}

void RealtimeTranscriptionService::Connection::handleClosed()
{
    const bool wasOpen = m_state == State::Open;
    m_state = State::Closed;
    m_handshakeTimer.stop();
    if (wasOpen)
        log(QStringLiteral("WebSocket closed: %1").arg(int(m_socket->closeCode())));
    // Audio still waiting for a handshake that never came is lost: one failure episode.
    const QString reason = m_socket->errorString();
    while (!m_waiting.isEmpty()) {
        m_waiting.dequeue();
        // Each waiting chunk counts as one failed send, but nothing is reported once finish has
        // been called.
        sendFailed(reason, !m_closeWhenOpen);
    }
    m_waitingBytes = 0;
    // Without finish the episode stays open: later chunks fail in the Closed state and add to the
    // same count.
    if (m_closeWhenOpen)
        endFailureEpisode();
    m_keepAlive.reset();
}

void RealtimeTranscriptionService::Connection::handleError(QAbstractSocket::SocketError)
{
    // After stop, or once deaf, the failure is the expected end of the connection.
    if (m_deaf || !isCurrent())
        return;
    // From now on handleMessage ignores whatever still arrives; this flag does not stop sending.
    m_deaf = true;
    log(QStringLiteral("Receive error: ") + m_socket->errorString());
}

void RealtimeTranscriptionService::Connection::handleMessage(const QByteArray &utf8Json)
{
    if (m_deaf)
        return;
    const auto shared = m_shared.lock();
    if (!shared)
        return;
    {
        // An early way out that saves parsing for a stopped or replaced session. The lock is
        // released before parsing, so the delta branch has to check again.
        QMutexLocker lock(&shared->mutex);
        if (!shared->isActive || shared->webSocketTask.get() != this)
            return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(utf8Json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return;
    const QJsonObject message = document.object();
    const QJsonValue type = message.value(QLatin1String("type"));
    if (!type.isString())
        return;
    const QString kind = type.toString();
    if (kind == u"ready") {
        log(QStringLiteral("Server ready for audio"));
    } else if (kind == u"delta") {
        const QJsonValue text = message.value(QLatin1String("text"));
        if (!text.isString())
            return;
        bool limitReached = false;
        {
            QMutexLocker lock(&shared->mutex);
            if (!shared->isActive || shared->webSocketTask.get() != this || shared->textLimitReached)
                return;
            const QString piece = text.toString();
            // A piece is taken whole or not at all. With a limit of 100 and 95 stored, a piece of
            // 10 is refused, and textLimitReached then also refuses later pieces that would fit.
            // Lengths are UTF-16 units.
            if (shared->accumulatedText.size() + piece.size() > m_limits.maxTextLength) {
                shared->textLimitReached = true;
                limitReached = true;
            } else {
                shared->accumulatedText += piece;
                ++shared->textVersion;
                // Called inside the lock because textChanged reads and sets updatePosted.
                m_pacer->textChanged();
            }
        }
        // Logged after the lock is released, and only once, as later deltas return above.
        if (limitReached)
            log(QStringLiteral("Live text reached %1 characters: later deltas are ignored").arg(m_limits.maxTextLength));
    } else if (kind == u"done") {
        QString text;
        {
            QMutexLocker lock(&shared->mutex);
            // The text is only copied for the log line; this message does not end the session or
            // change its state.
            text = shared->accumulatedText;
        }
        log(QStringLiteral("Transcription done: '") + firstCharacters(text, kDoneLogLength) + QStringLiteral("…'"));
    } else if (kind == u"error") {
        // A server error is only logged: the connection stays open and audio keeps going out.
        const QJsonValue detail = message.value(QLatin1String("message"));
        log(QStringLiteral("Server error: ") + (detail.isString() ? detail.toString() : QStringLiteral("Unknown error")));
    }
}

void RealtimeTranscriptionService::Connection::log(const QString &message) const
{
    static const LogChannel channel{QStringLiteral("RealtimeTranscription")};
    channel(message);
}

} // namespace dixo
