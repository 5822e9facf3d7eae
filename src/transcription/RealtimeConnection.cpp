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
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    while (seen < count && finder.toNextBoundary() != -1)
        ++seen;
    return seen < count || finder.position() < 0 ? text : text.left(finder.position());
}

} // namespace

RealtimeTranscriptionService::Connection::Connection(std::weak_ptr<Shared> shared,
                                                     RealtimeTranscriptionService *service,
                                                     QObject *ownerThreadContext)
    : m_shared(std::move(shared)), m_service(service), m_ownerThreadContext(ownerThreadContext)
{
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
        const QString text = decoder(message);
        if (!decoder.hasError())
            handleMessage(message);
    });
    m_socket->open(url);
}

void RealtimeTranscriptionService::Connection::sendAudio(const QByteArray &chunk)
{
    transmit(chunk, true);
}

void RealtimeTranscriptionService::Connection::finish(const QByteArray &lastChunk, std::shared_ptr<Connection> self)
{
    if (!lastChunk.isEmpty())
        transmit(lastChunk, false);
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
    m_waiting.clear();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket;
        m_socket = nullptr;
    }
    m_keepAlive.reset();
}

bool RealtimeTranscriptionService::Connection::isCurrent() const
{
    const auto shared = m_shared.lock();
    if (!shared)
        return false;
    QMutexLocker lock(&shared->mutex);
    return shared->isActive && shared->webSocketTask.get() == this;
}

void RealtimeTranscriptionService::Connection::transmit(const QByteArray &chunk, bool reportFailure)
{
    switch (m_state) {
    case State::Connecting:
        m_waiting.enqueue(chunk);
        return;
    case State::Open:
        if (m_socket->sendBinaryMessage(chunk) == chunk.size())
            return;
        break;
    case State::Closed:
        break;
    }
    if (reportFailure && !m_shared.expired()) {
        const QString reason = m_socket && !m_socket->errorString().isEmpty() ? m_socket->errorString()
                                                                             : QStringLiteral("Socket is not connected");
        log(QStringLiteral("Send error: ") + reason);
    }
}

void RealtimeTranscriptionService::Connection::handleOpened()
{
    m_state = State::Open;
    log(QStringLiteral("WebSocket connected"));
    while (!m_waiting.isEmpty())
        transmit(m_waiting.dequeue(), true);
    if (m_closeWhenOpen)
        m_socket->close(QWebSocketProtocol::CloseCodeNormal);
}

void RealtimeTranscriptionService::Connection::handleClosed()
{
    const bool wasOpen = m_state == State::Open;
    m_state = State::Closed;
    if (wasOpen)
        log(QStringLiteral("WebSocket closed: %1").arg(int(m_socket->closeCode())));
    // Audio still waiting for a handshake that never came is lost, one failure per chunk.
    const QString reason = m_socket->errorString();
    while (!m_waiting.isEmpty()) {
        m_waiting.dequeue();
        if (!m_closeWhenOpen && !m_shared.expired())
            log(QStringLiteral("Send error: ") + reason);
    }
    m_keepAlive.reset();
}

void RealtimeTranscriptionService::Connection::handleError(QAbstractSocket::SocketError)
{
    // After stop, or once deaf, the failure is the expected end of the connection.
    if (m_deaf || !isCurrent())
        return;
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
        QString whole;
        {
            QMutexLocker lock(&shared->mutex);
            if (!shared->isActive || shared->webSocketTask.get() != this)
                return;
            shared->accumulatedText += text.toString();
            whole = shared->accumulatedText;
        }
        postUpdate(whole);
    } else if (kind == u"done") {
        QString text;
        {
            QMutexLocker lock(&shared->mutex);
            text = shared->accumulatedText;
        }
        log(QStringLiteral("Transcription done: '") + firstCharacters(text, kDoneLogLength) + QStringLiteral("…'"));
    } else if (kind == u"error") {
        const QJsonValue detail = message.value(QLatin1String("message"));
        log(QStringLiteral("Server error: ") + (detail.isString() ? detail.toString() : QStringLiteral("Unknown error")));
    }
}

void RealtimeTranscriptionService::Connection::postUpdate(const QString &text)
{
    // The owner's context object goes away only after this thread has stopped.
    QMetaObject::invokeMethod(
        m_ownerThreadContext,
        [service = m_service, text] {
            if (service->onTranscriptionUpdate)
                service->onTranscriptionUpdate(text);
        },
        Qt::QueuedConnection);
}

void RealtimeTranscriptionService::Connection::log(const QString &message) const
{
    static const LogChannel channel{QStringLiteral("RealtimeTranscription")};
    channel(message);
}

} // namespace dixo
