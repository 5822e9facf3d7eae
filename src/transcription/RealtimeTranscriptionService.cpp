/*
 * Runs the owner's and the capture thread's side of a live session: start puts a fresh connection
 * into the shared state, sendAudioChunk converts captured buffers and gathers them into chunks,
 * and stop flushes the rest and has the connection close. Work on the socket is posted to
 * m_socketThreadContext, an object living on the socket thread, and runs there in posting order.
 * Posting a session's open, audio and final flush under the shared lock makes that order match the
 * changes of state. Only the destructor waits for the socket thread.
 */
#include "transcription/RealtimeTranscriptionService.h"

#include "common/AppConfig.h"
#include "common/DiagnosticLog.h"
#include "service/AuthService.h"
#include "transcription/RealtimeConnection.h"

#include <QMetaObject>

namespace dixo {

namespace {

void log(const QString &message)
{
    static const LogChannel channel{QStringLiteral("RealtimeTranscription")};
    channel(message);
}

// Deleted on the socket thread, where its socket lives.
std::shared_ptr<RealtimeTranscriptionService::Connection> makeShared(RealtimeTranscriptionService::Connection *c)
{
    // The last reference may go on any thread, so the deleter posts the deletion instead of
    // deleting in place.
    return std::shared_ptr<RealtimeTranscriptionService::Connection>(
        c, [](RealtimeTranscriptionService::Connection *connection) { connection->deleteLater(); });
}

} // namespace

RealtimeTranscriptionService::RealtimeTranscriptionService() : RealtimeTranscriptionService(AuthService::shared()) {}

RealtimeTranscriptionService::RealtimeTranscriptionService(AuthService &auth)
    : m_auth(auth),
      m_shared(std::make_shared<Shared>()),
      m_socketThreadContext(std::make_unique<QObject>()),
      m_pacer(std::make_unique<UpdatePacer>(m_shared, this))
{
    m_socketThread.setObjectName(QStringLiteral("RealtimeTranscription"));
    // Done before the thread starts; calls posted to the context wait until its event loop runs.
    m_socketThreadContext->moveToThread(&m_socketThread);
    m_socketThread.start();
}

RealtimeTranscriptionService::~RealtimeTranscriptionService()
{
    std::shared_ptr<Connection> connection;
    {
        // The lock is released before the blocking calls below, because work on the socket thread
        // may need it to finish.
        QMutexLocker lock(&m_shared->mutex);
        m_shared->isActive = false;
        connection = std::move(m_shared->webSocketTask);
    }
    if (connection) {
        QMetaObject::invokeMethod(
            m_socketThreadContext.get(), [connection] { connection->shutdown(); }, Qt::BlockingQueuedConnection);
    }
    connection.reset();
    // Connections still closing go with the thread: its end deletes what waits for deleteLater.
    QMetaObject::invokeMethod(
        m_socketThreadContext.get(), [shared = m_shared] {
            // A copy, so the loop stays valid even if a shutdown changes the set.
            const QSet<Connection *> live = shared->liveConnections;
            for (Connection *closing : live)
                closing->shutdown();
        },
        Qt::BlockingQueuedConnection);
    m_socketThread.quit();
    m_socketThread.wait();
    // The thread has ended by now, so the context can be deleted from here.
    m_socketThreadContext.reset();
}

std::optional<QUrl> RealtimeTranscriptionService::realtimeUrl(const QUrl &base, const QString &token)
{
    QString text = base.toString(QUrl::FullyEncoded);
    while (text.endsWith(u'/'))
        text.chop(1);
    if (text.startsWith(u"https://"))
        text.replace(0, 8, QStringLiteral("wss://"));
    else if (text.startsWith(u"http://"))
        text.replace(0, 7, QStringLiteral("ws://"));
    // Encoded as a query value, the service reads back exactly the stored token (a JWT's
    // characters pass unchanged; '&', '+' or '#' could not break the query).
    text += QStringLiteral("/api/transcribe/realtime?token=") + QString::fromLatin1(QUrl::toPercentEncoding(token));
    QUrl url(text, QUrl::StrictMode);
    // A base that already has ws or wss passes unchanged; any other scheme, such as ftp, ends
    // here.
    if (!url.isValid() || (url.scheme() != u"ws" && url.scheme() != u"wss"))
        return std::nullopt;
    return url;
}

void RealtimeTranscriptionService::start()
{
    // Both early returns come before any state is touched, so a session already running goes on.
    const std::optional<QString> token = m_auth.accessToken();
    if (!token || token->isEmpty()) {
        log(QStringLiteral("No access token, cannot start realtime transcription"));
        return;
    }
    const std::optional<QUrl> base = AppConfig::serviceBaseUrl();
    const std::optional<QUrl> url = base ? realtimeUrl(*base, *token) : std::nullopt;
    if (!url) {
        log(QStringLiteral("Invalid WebSocket URL"));
        return;
    }

    Limits limits;
    {
        QMutexLocker lock(&m_shared->mutex);
        limits = m_shared->limits;
    }
    m_pacer->reset(limits.updateInterval);
    auto *raw = new Connection(m_shared, m_pacer.get(), limits);
    // Moved while this thread still owns it, as QObject requires, and before anything is posted to
    // it.
    raw->moveToThread(&m_socketThread);
    std::shared_ptr<Connection> connection = makeShared(raw);
    std::shared_ptr<Connection> previous;
    {
        QMutexLocker lock(&m_shared->mutex);
        m_shared->accumulatedText.clear();
        m_shared->textVersion = 0;
        m_shared->textLimitReached = false;
        m_shared->streamDropped = false;
        m_shared->pendingData.clear();
        m_shared->isActive = true;
        // The next buffer creates a new converter, so the new session may have another audio
        // format and inherits no resampler state.
        m_shared->converter.reset();
        previous = std::exchange(m_shared->webSocketTask, connection);
        // Queued under the lock, so it comes before any audio the capture thread queues.
        QMetaObject::invokeMethod(
            m_socketThreadContext.get(), [connection, target = *url] { connection->open(target); },
            Qt::QueuedConnection);
    }
    // Once the exchange is done no chunk can be queued for the old connection, so this needs no
    // lock. Its leftover audio was cleared above, hence the empty last chunk.
    if (previous) {
        QMetaObject::invokeMethod(
            m_socketThreadContext.get(), [previous] { previous->finish({}, previous); }, Qt::QueuedConnection);
    }
    // Only the host is logged, since the full address contains the token.
    log(QStringLiteral("start() — connecting to ") + (url->host().isEmpty() ? QStringLiteral("server") : url->host()));
}

// Without a session this only clears the flag and the converter. The accumulated text stays
// readable until a later start clears it.
void RealtimeTranscriptionService::stop()
{
    log(QStringLiteral("stop()"));
    QMutexLocker lock(&m_shared->mutex);
    std::shared_ptr<Connection> connection = std::move(m_shared->webSocketTask);
    QByteArray last;
    if (connection && !m_shared->streamDropped) {
        // The resampler's last few milliseconds belong to the stream too.
        if (m_shared->converter) {
            if (const std::optional<QByteArray> tail = m_shared->converter->flush())
                m_shared->pendingData += *tail;
        }
        // The one message that may be shorter than minChunkSize. After a dropped stream it stays
        // empty and the connection is only asked to finish.
        last = std::exchange(m_shared->pendingData, {});
    }
    m_shared->isActive = false;
    m_shared->converter.reset();
    if (connection) {
        // Under the lock, so that it follows every chunk the capture thread has queued.
        QMetaObject::invokeMethod(
            m_socketThreadContext.get(), [connection, last] { connection->finish(last, connection); },
            Qt::QueuedConnection);
    }
}

void RealtimeTranscriptionService::sendAudioChunk(const AudioBuffer &buffer)
{
    // Held through the conversion as well, so start and stop cannot replace the converter or the
    // pending bytes halfway through a buffer.
    QMutexLocker lock(&m_shared->mutex);
    if (!m_shared->isActive || m_shared->streamDropped)
        return;
    if (!m_shared->converter) {
        QString error;
        m_shared->converter = AudioStreamConverter::create(buffer.format, &error);
        // The session stays active after a failure, so the next buffer tries again.
        if (!m_shared->converter) {
            log(QStringLiteral("Failed to create audio converter from ") + buffer.format.description()
                + QStringLiteral(" to ") + AudioStreamConverter::targetDescription() + QStringLiteral(": ") + error);
            return;
        }
        log(QStringLiteral("Converter created: %1Hz → 16000Hz").arg(buffer.format.sampleRate, 0, 'f', 1));
    }
    QString error;
    const std::optional<QByteArray> converted = m_shared->converter->convert(buffer, &error);
    // A missing result without an error text is skipped silently; the bytes already pending are
    // kept in both cases.
    if (!converted) {
        if (!error.isEmpty())
            log(QStringLiteral("Conversion error: ") + error);
        return;
    }
    m_shared->pendingData += *converted;
    // The whole remainder goes out at once, not cut to size: 3000 pending bytes plus 400 new ones
    // make one message of 3400 and leave nothing pending.
    if (m_shared->pendingData.size() < minChunkSize)
        return;
    QByteArray chunk = std::exchange(m_shared->pendingData, {});
    if (std::shared_ptr<Connection> connection = m_shared->webSocketTask) {
        // Only queued here; the socket thread sends it. Queuing under the lock keeps the
        // chunks in capture order ahead of stop's final flush.
        QMetaObject::invokeMethod(
            m_socketThreadContext.get(), [connection, chunk = std::move(chunk)] { connection->sendAudio(chunk); },
            Qt::QueuedConnection);
    }
}

void RealtimeTranscriptionService::setLimits(const Limits &limits)
{
    // Only stored here: start copies the limits into each new connection, so a running one keeps
    // its own.
    QMutexLocker lock(&m_shared->mutex);
    m_shared->limits = limits;
}

bool RealtimeTranscriptionService::isStreamDropped() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->streamDropped;
}

bool RealtimeTranscriptionService::isActive() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->isActive;
}

QString RealtimeTranscriptionService::accumulatedText() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->accumulatedText;
}

} // namespace dixo
