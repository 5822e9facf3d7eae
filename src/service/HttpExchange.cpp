/*
 * Runs one HTTP request, driven by socket signals and two timers. start() arms the total time
 * limit and connectTo() opens a connection; once it is ready, sendRequest() writes the head and
 * pumpUpload() feeds a streamed body in pieces. readAnswer() passes incoming bytes to the parser,
 * and onParsed() or onAnswer() ends the exchange or follows a redirect through connectTo() again.
 * Success and failure both end in finish(), which drops the socket and parser, calls the callback
 * and schedules deletion, so code that may have reached it must not touch them afterwards.
 */
#include "service/HttpExchange.h"

#include <QSslSocket>

#include <algorithm>

namespace dixo {

namespace {

constexpr qint64 kUploadPiece = 256 * 1024;
// At most this much of the body waits in the socket's own buffer: the kernel holds the rest.
constexpr qint64 kUploadWindow = 1024 * 1024;
constexpr qint64 kReadPiece = 64 * 1024;
constexpr int kMaxRedirects = 5;

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    // A port left out equals the scheme's default, so https with and without :443 match; http and
    // https on the same host do not, as the scheme differs.
    const int defaultPort = a.scheme() == u"https" ? 443 : 80;
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
           && a.port(defaultPort) == b.port(defaultPort);
}

NetworkFailure tlsFailure(const QList<QSslError> &errors)
{
    // The first error with a known category decides: an untrusted certificate listed before a
    // wrong host name gives TlsUntrusted. An empty list gives the general Tls.
    for (const QSslError &error : errors) {
        switch (error.error()) {
        case QSslError::HostNameMismatch:
            return NetworkFailure::TlsWrongHost;
        case QSslError::CertificateExpired:
        case QSslError::CertificateNotYetValid:
            return NetworkFailure::TlsExpired;
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
        case QSslError::CertificateRejected:
        case QSslError::CertificateSignatureFailed:
        case QSslError::InvalidCaCertificate:
            return NetworkFailure::TlsUntrusted;
        default:
            break;
        }
    }
    return NetworkFailure::Tls;
}

bool isCallerFramingHeader(const QByteArray &name)
{
    // sendRequest() sets host, length and connection handling itself; a caller's copy could
    // contradict them.
    for (const char *own : {"Host", "Content-Length", "Connection", "Transfer-Encoding"}) {
        if (name.compare(own, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

HttpExchange::HttpExchange(HttpRequest request, std::chrono::milliseconds idleTimeout,
                           std::chrono::milliseconds deadline, Done done, QObject *parent)
    : QObject(parent), m_request(std::move(request)), m_idleTimeout(idleTimeout), m_done(std::move(done))
{
    m_idle.setSingleShot(true);
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(deadline);
    connect(&m_idle, &QTimer::timeout, this, [this] { fail(NetworkFailure::IdleTimeout); });
    // A server silent from the start is the plain time-out, whichever timer comes first.
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        fail(m_parser && m_parser->receivedAnything() ? NetworkFailure::Deadline : NetworkFailure::IdleTimeout);
    });
}

HttpExchange::~HttpExchange()
{
    // Destroyed unfinished (the thread ends at exit): the caller still gets an answer.
    if (!m_finished && m_done)
        m_done({std::nullopt, transportError(NetworkFailure::Network, QStringLiteral("shut down"))});
}

void HttpExchange::start()
{
    // Started once, so the limit spans all redirects; the idle timer is restarted by touch() as
    // the exchange makes progress.
    m_deadline.start();
    connectTo(m_request.url);
}

void HttpExchange::touch()
{
    m_idle.start(m_idleTimeout);
}

void HttpExchange::dropSocket()
{
    if (!m_socket)
        return;
    // Disconnected first, or the signals of abort() would come back into this object.
    // deleteLater() is needed because this can run inside one of the socket's own signals.
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

void HttpExchange::connectTo(const QUrl &url)
{
    dropSocket();
    m_url = url;
    m_tls = url.scheme() == u"https";
    m_sslErrors.clear();
    m_upload.reset();
    // A fresh parser for each connection. It is told about HEAD because such an answer has no body
    // even when its headers give a length.
    m_parser.emplace(m_request.maxResponseBytes, m_request.method == "HEAD");

    m_socket = new QSslSocket(this);
    // Bounded: what the parser has not taken stays in the kernel, which then slows the peer.
    m_socket->setReadBufferSize(kReadPiece);
    connect(m_socket, &QAbstractSocket::connected, this, [this] {
        // The request goes out in a few large writes; Nagle would hold back the last piece.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        touch();
        if (!m_tls)
            sendRequest();
    });
    connect(m_socket, &QSslSocket::encrypted, this, [this] {
        touch();
        sendRequest();
    });
    // Only noted here: as the errors are not ignored, the handshake fails and onSocketError()
    // picks the reason from this list.
    connect(m_socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) { m_sslErrors = errors; });
    connect(m_socket, &QIODevice::readyRead, this, &HttpExchange::readAnswer);
    connect(m_socket, &QIODevice::bytesWritten, this, [this] {
        touch();
        pumpUpload();
    });
    // unsentBytes() also counts encrypted bytes under TLS, so the window can open when those
    // leave.
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this, [this] {
        touch();
        pumpUpload();
    });
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &HttpExchange::onSocketError);
    connect(m_socket, &QAbstractSocket::disconnected, this, &HttpExchange::onClosed);

    touch();
    const quint16 port = static_cast<quint16>(url.port(m_tls ? 443 : 80));
    if (m_tls)
        m_socket->connectToHostEncrypted(url.host(), port);
    else
        m_socket->connectToHost(url.host(), port);
}

void HttpExchange::sendRequest()
{
    QByteArray target = m_url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (m_url.hasQuery())
        target += '?' + m_url.query(QUrl::FullyEncoded).toLatin1();

    QByteArray host = m_url.host(QUrl::FullyEncoded).toLatin1();
    // QUrl gives an IPv6 host without brackets; ::1 with port 8080 becomes [::1]:8080.
    if (host.contains(':'))
        host = '[' + host + ']';
    if (m_url.port() != -1)
        host += ':' + QByteArray::number(m_url.port());

    QByteArray head = m_request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    bool userAgent = false;
    for (const auto &[name, value] : m_request.headers) {
        if (isCallerFramingHeader(name))
            continue;
        userAgent = userAgent || name.compare("User-Agent", Qt::CaseInsensitive) == 0;
        head += name + ": " + value + "\r\n";
    }
    if (!userAgent)
        head += "User-Agent: Dixo/" DIXO_VERSION "\r\n";
    const qint64 length = m_request.streamedBody ? m_request.streamedBody->size() : m_request.body.size();
    // An empty POST still says "Content-Length: 0", while a GET without a body says nothing.
    if (length > 0 || m_request.method == "POST" || m_request.method == "PUT" || m_request.method == "PATCH")
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    head += "Connection: close\r\n\r\n";

    if (m_request.streamedBody) {
        // Opened anew for each connection, since a 307 redirect has to send the body again.
        m_upload = m_request.streamedBody->open();
        m_uploadLeft = length;
    } else {
        head += m_request.body;
    }
    m_socket->write(head);
    pumpUpload();
}

qint64 HttpExchange::unsentBytes() const
{
    return m_socket->bytesToWrite() + (m_tls ? m_socket->encryptedBytesToWrite() : 0);
}

void HttpExchange::pumpUpload()
{
    if (!m_upload || !m_socket)
        return;
    // A body of 600 KiB goes out as 256, 256 and 88 KiB when each read is full. The window is
    // tested before a piece, so the buffer can pass it by up to one piece.
    while (m_uploadLeft > 0 && unsentBytes() < kUploadWindow) {
        QByteArray piece(static_cast<qsizetype>(std::min(kUploadPiece, m_uploadLeft)), Qt::Uninitialized);
        const qint64 n = m_upload->read(piece.data(), piece.size());
        // Zero means the source ended before the announced length, which Content-Length has
        // already promised to the server.
        if (n <= 0) {
            fail(NetworkFailure::UploadRead, m_upload->errorString());
            return;
        }
        m_socket->write(piece.constData(), n);
        m_uploadLeft -= n;
    }
    if (m_uploadLeft == 0)
        m_upload.reset();
}

void HttpExchange::readAnswer()
{
    if (!m_socket)
        return;
    touch();
    if (m_readBuffer.isEmpty())
        m_readBuffer.resize(kReadPiece);
    while (m_socket && m_socket->bytesAvailable() > 0) {
        const qint64 n = m_socket->read(m_readBuffer.data(), m_readBuffer.size());
        if (n <= 0)
            break;
        const HttpResponseParser::State state = m_parser->feed(m_readBuffer.constData(), n);
        // Any state but NeedMore may drop the socket and the parser, so the loop must end here.
        if (state != HttpResponseParser::State::NeedMore) {
            onParsed(state);
            return;
        }
    }
}

void HttpExchange::onParsed(HttpResponseParser::State state)
{
    using S = HttpResponseParser::State;
    switch (state) {
    case S::NeedMore:
        return;
    case S::Complete:
        onAnswer();
        return;
    case S::NotHttp:
        // Bytes came back, but no HTTP answer: the caller decides what that means.
        finish({HttpAnswer{}, std::nullopt});
        return;
    case S::TooLarge:
        fail(NetworkFailure::TooLarge);
        return;
    case S::Malformed:
        fail(m_parser->hasHead() ? NetworkFailure::Incomplete : NetworkFailure::Malformed);
        return;
    }
}

void HttpExchange::onAnswer()
{
    const int status = m_parser->statusCode();
    const QByteArray location = m_parser->header("Location");
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    // A redirect status without a Location goes to the caller as an ordinary answer.
    if (redirect && !location.isEmpty()) {
        // A relative Location is resolved against the current address first, so "/b" stays on the
        // same origin. Another origin is refused, because the request's headers, a bearer token
        // included, are sent along again.
        const QUrl target = m_url.resolved(QUrl::fromEncoded(location));
        if (!target.isValid() || !sameOrigin(target, m_url)) {
            fail(NetworkFailure::RedirectRefused, QStringLiteral("redirect to ") + target.host());
            return;
        }
        // Five redirects are followed; the sixth raises the counter to 6 and fails.
        if (++m_redirects > kMaxRedirects) {
            fail(NetworkFailure::TooManyRedirects);
            return;
        }
        // These turn into a GET without a body, so its Content-Type goes too; 307 and 308 repeat
        // method and body as they were.
        if (status == 303 || ((status == 301 || status == 302) && m_request.method == "POST")) {
            m_request.method = "GET";
            m_request.body.clear();
            m_request.streamedBody.reset();
            m_request.headers.removeIf([](const auto &h) { return h.first.compare("Content-Type", Qt::CaseInsensitive) == 0; });
        }
        connectTo(target);
        return;
    }
    HttpAnswer answer;
    answer.response = HttpResponse{status, m_parser->headers()};
    answer.body = m_parser->takeBody();
    finish({std::move(answer), std::nullopt});
}

void HttpExchange::onSocketError()
{
    if (!m_socket || m_finished)
        return;
    const QAbstractSocket::SocketError error = m_socket->error();
    const QString detail = m_socket->errorString();
    switch (error) {
    case QAbstractSocket::RemoteHostClosedError:
        // A close is not a failure in itself: the request asked for it, and it may mark the end of
        // the body.
        onClosed();
        return;
    case QAbstractSocket::ConnectionRefusedError:
        fail(NetworkFailure::Refused, detail);
        return;
    case QAbstractSocket::HostNotFoundError:
        fail(NetworkFailure::HostNotFound, detail);
        return;
    case QAbstractSocket::SocketTimeoutError:
        fail(NetworkFailure::IdleTimeout, detail);
        return;
    case QAbstractSocket::SslHandshakeFailedError:
        fail(tlsFailure(m_sslErrors), detail);
        return;
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        fail(NetworkFailure::Tls, detail);
        return;
    default:
        // A peer that answered and then reset while we still sent: its answer counts.
        readAnswer();
        if (!m_finished)
            fail(m_parser->receivedAnything() ? NetworkFailure::Incomplete : NetworkFailure::Network, detail);
        return;
    }
}

void HttpExchange::onClosed()
{
    if (!m_socket || m_finished)
        return;
    readAnswer();
    if (m_finished || !m_socket)
        return;
    const bool anything = m_parser->receivedAnything();
    // Tells the parser that nothing more comes, so an answer without a stated length can become
    // Complete. A connection closed before the first byte gets its own failure.
    const HttpResponseParser::State state = m_parser->finish();
    if (state == HttpResponseParser::State::Complete)
        onAnswer();
    else if (!anything)
        fail(NetworkFailure::ClosedWithoutAnswer);
    else
        onParsed(state);
}

void HttpExchange::fail(NetworkFailure failure, const QString &detail)
{
    finish({std::nullopt, transportError(failure, detail)});
}

void HttpExchange::finish(ExchangeResult result)
{
    if (m_finished)
        return;
    m_finished = true;
    m_idle.stop();
    m_deadline.stop();
    dropSocket();
    m_upload.reset();
    m_parser.reset();
    // Moved out before the call, so that neither a second finish() nor the destructor can deliver
    // again.
    Done done = std::move(m_done);
    m_done = nullptr;
    done(std::move(result));
    deleteLater();
}

} // namespace dixo
