/*
 * Turns the bytes of one HTTP answer into a status, header fields and a capped body, however the
 * bytes are split between calls. feed() is a state machine over m_phase: parseHead() cuts the head
 * out of m_pending, startBody() picks the framing, and the body phases store data through
 * appendBody(). The head, the chunk lines and the line break after a chunk share m_pending, so
 * each must leave it empty for the next. A state other than NeedMore is final. finish() has to be
 * called when the connection closes, because a body without a length completes in no other way.
 */
#include "service/HttpResponseParser.h"

#include <algorithm>

namespace dixo {

namespace {

// The line break counts too: 1023 characters plus '\n' pass, one more fails the answer.
constexpr qsizetype kMaxLineBytes = 1024;   // a chunk-size line or one trailer line

qsizetype lineEnd(const QByteArray &bytes)
{
    return bytes.indexOf('\n');
}

// Removes the line from the front of `bytes` along with its '\n', and drops a '\r' before it. For
// "1A\r\n" and end 3 it returns "1A" and leaves `bytes` empty.
QByteArray chopLine(QByteArray &bytes, qsizetype end)
{
    QByteArray line = bytes.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    bytes.remove(0, end + 1);
    return line;
}

} // namespace

// Names match without regard to case, and the first match wins when a field is repeated. A missing
// field and an empty one both give an empty array.
QByteArray HttpResponseParser::header(const QByteArray &name) const
{
    for (const auto &[key, value] : m_headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QByteArray HttpResponseParser::body() const
{
    // A single piece is handed out through Qt's implicit sharing, so a body of up to 64 KiB is not
    // copied here.
    if (m_body.size() == 1)
        return m_body.first();
    QByteArray all;
    all.reserve(m_bodySize);
    for (const QByteArray &piece : m_body)
        all += piece;
    return all;
}

// Meant for a finished answer: zeroing m_bodySize in mid-body would restart the count that the cap
// is checked against.
QByteArray HttpResponseParser::takeBody()
{
    QByteArray all = body();
    m_body.clear();
    m_bodySize = 0;
    return all;
}

// Frees what was gathered but leaves m_status and m_headers, so an answer refused for its body
// size still has its status.
HttpResponseParser::State HttpResponseParser::fail(State state)
{
    m_state = state;
    m_pending.clear();
    m_body.clear();
    m_bodySize = 0;
    return m_state;
}

bool HttpResponseParser::collectLine(const char *at, qsizetype available, qsizetype &pos,
                                     QByteArray &line)
{
    const qsizetype newline = std::find(at, at + available, '\n') - at;
    const qsizetype take = newline < available ? newline + 1 : available;
    m_pending.append(at, take);
    pos += take;
    if (m_pending.size() > kMaxLineBytes) {
        fail(State::Malformed);
        return false;
    }
    const qsizetype end = lineEnd(m_pending);
    if (end < 0)
        return false;
    line = chopLine(m_pending, end);
    return true;
}

HttpResponseParser::State HttpResponseParser::feed(const char *data, qsizetype length)
{
    if (m_state != State::NeedMore)
        return m_state;
    m_received += length;
    qsizetype pos = 0;
    while (pos < length && m_state == State::NeedMore) {
        const char *at = data + pos;
        const qsizetype available = length - pos;
        switch (m_phase) {
        case Phase::Head: {
            // Only the part that can still hold the head is kept.
            const qsizetype take = std::min(available, kMaxHeadBytes + 4 - m_pending.size());
            m_pending.append(at, take);
            pos += take;
            if (const State state = parseHead(); state != State::NeedMore)
                return state;
            // No blank line turned up within the limit. It applies to what is pending, so interim
            // answers already cut out do not count.
            if (m_phase == Phase::Head && m_pending.size() > kMaxHeadBytes)
                return fail(State::TooLarge);
            if (m_phase != Phase::Head) {
                // What followed the head belongs to the body: feed it through the body phases.
                QByteArray rest = std::move(m_pending);
                // The chunk phases reuse m_pending, so it must be empty before the nested feed().
                m_pending.clear();
                if (m_phase == Phase::Done)
                    return m_state = State::Complete;
                m_received -= rest.size();   // counted again below
                // Nests one level at most, since m_phase has left Head. An empty rest changes
                // nothing, and the loop goes on with the bytes after pos.
                if (const State state = feed(rest.constData(), rest.size()); state != State::NeedMore)
                    return state;
            }
            break;
        }
        case Phase::FixedBody: {
            const qsizetype take = static_cast<qsizetype>(std::min<qint64>(available, m_left));
            if (appendBody(at, take) != State::NeedMore)
                return m_state;
            pos += take;
            m_left -= take;
            if (m_left == 0) {
                m_phase = Phase::Done;
                return m_state = State::Complete;
            }
            break;
        }
        case Phase::UntilClose:
            if (appendBody(at, available) != State::NeedMore)
                return m_state;
            pos = length;
            break;
        case Phase::ChunkSize: {
            QByteArray line;
            // False ends the loop either way: an unfinished line has used up the input, and one
            // too long has changed m_state.
            if (!collectLine(at, available, pos, line))
                break;
            // Chunk extensions are ignored: "1A;name=x" is cut to "1A", which read as hexadecimal
            // gives 26.
            if (const qsizetype semicolon = line.indexOf(';'); semicolon >= 0)
                line.truncate(semicolon);
            bool ok = false;
            const qint64 size = line.trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0)
                return fail(State::Malformed);
            // Subtracting avoids the overflow that m_bodySize + size could reach with a huge
            // announced size.
            if (size > m_maxBody - m_bodySize)
                return fail(State::TooLarge);
            if (size == 0) {
                m_phase = Phase::Trailer;
            } else {
                m_left = size;
                m_phase = Phase::ChunkData;
            }
            break;
        }
        case Phase::ChunkData: {
            const qsizetype take = static_cast<qsizetype>(std::min<qint64>(available, m_left));
            if (appendBody(at, take) != State::NeedMore)
                return m_state;
            pos += take;
            m_left -= take;
            if (m_left == 0)
                m_phase = Phase::ChunkDataEnd;
            break;
        }
        case Phase::ChunkDataEnd: {
            // Taken byte by byte, because the line break after a chunk may be split between two
            // calls. A lone '\r' waits for its '\n'; a bare '\n' is accepted too.
            m_pending.append(*at);
            ++pos;
            if (m_pending == "\r")
                break;
            if (m_pending != "\r\n" && m_pending != "\n")
                return fail(State::Malformed);
            m_pending.clear();
            m_phase = Phase::ChunkSize;
            break;
        }
        case Phase::Trailer: {
            QByteArray line;
            if (!collectLine(at, available, pos, line))
                break;
            // Trailer fields are dropped; the empty line ends the answer.
            if (line.isEmpty()) {
                m_phase = Phase::Done;
                return m_state = State::Complete;
            }
            break;
        }
        case Phase::Done:
            return m_state = State::Complete;
        }
    }
    return m_state;
}

HttpResponseParser::State HttpResponseParser::parseHead()
{
    // A status line starts with "HTTP/": anything else is not an HTTP answer at all.
    const qsizetype check = std::min<qsizetype>(m_pending.size(), 5);
    if (m_pending.left(check) != QByteArray("HTTP/").left(check))
        return fail(State::NotHttp);

    while (true) {
        // Only the new bytes (and the three before them) can complete the blank line.
        const qsizetype from = std::max<qsizetype>(0, m_scanned - 3);
        qsizetype end = m_pending.indexOf("\r\n\r\n", from);
        qsizetype separator = 4;
        // Bare line feeds are accepted as well. The earlier blank line wins, so one inside the
        // body is not taken for the end of the head.
        if (const qsizetype bare = m_pending.indexOf("\n\n", from); bare >= 0 && (end < 0 || bare < end)) {
            end = bare;
            separator = 2;
        }
        if (end < 0) {
            m_scanned = m_pending.size();
            return State::NeedMore;
        }
        // The search position refers to bytes that are about to be removed, and a head after an
        // interim answer must be searched from its start.
        m_scanned = 0;

        const QList<QByteArray> lines = m_pending.left(end).split('\n');
        m_pending.remove(0, end + separator);

        const QByteArray statusLine = lines.first().trimmed();
        const QList<QByteArray> words = statusLine.split(' ');
        bool ok = false;
        const int status = words.size() >= 2 ? words[1].toInt(&ok) : 0;
        if (!statusLine.startsWith("HTTP/1.") || !ok || status < 100 || status > 999)
            return fail(State::NotHttp);

        QList<QPair<QByteArray, QByteArray>> headers;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            if (line.isEmpty())
                continue;
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                return fail(State::Malformed);
            headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }

        // An interim answer (100 Continue and the like) is followed by the real one.
        if (status < 200 && status != 101) {
            if (m_pending.isEmpty())
                return State::NeedMore;
            continue;
        }
        m_status = status;
        m_headers = std::move(headers);
        return startBody();
    }
}

HttpResponseParser::State HttpResponseParser::startBody()
{
    // These answers have no body, whatever their headers announce. NeedMore only means that
    // nothing failed: feed() sees Phase::Done and completes the answer.
    if (m_headRequest || m_status == 204 || m_status == 304 || m_status == 101) {
        m_phase = Phase::Done;
        return State::NeedMore;
    }
    // Tested before Content-Length, so chunks win when both are present.
    if (header("Transfer-Encoding").toLower().contains("chunked")) {
        m_phase = Phase::ChunkSize;
        return State::NeedMore;
    }
    const QByteArray length = header("Content-Length");
    if (!length.isEmpty()) {
        bool ok = false;
        const qint64 size = length.toLongLong(&ok);
        if (!ok || size < 0)
            return fail(State::Malformed);
        // An announced size over the cap ends it before one byte of the body is read.
        if (size > m_maxBody)
            return fail(State::TooLarge);
        m_left = size;
        m_phase = size == 0 ? Phase::Done : Phase::FixedBody;
        return State::NeedMore;
    }
    m_phase = Phase::UntilClose;
    return State::NeedMore;
}

HttpResponseParser::State HttpResponseParser::appendBody(const char *data, qsizetype length)
{
    // All or nothing: a block that would pass the cap is refused whole, before any of it is
    // stored.
    if (length > m_maxBody - m_bodySize)
        return fail(State::TooLarge);
    constexpr qsizetype kPiece = 64 * 1024;
    while (length > 0) {
        // On an empty body, 100 KiB arriving at once become pieces of 64 and 36 KiB; the next
        // bytes fill up the second piece first.
        if (m_body.isEmpty() || m_body.last().size() >= kPiece)
            m_body.append(QByteArray());
        QByteArray &piece = m_body.last();
        if (piece.capacity() < kPiece)
            piece.reserve(kPiece);
        const qsizetype take = std::min(length, kPiece - piece.size());
        piece.append(data, take);
        data += take;
        length -= take;
        m_bodySize += take;
    }
    return m_state;
}

HttpResponseParser::State HttpResponseParser::finish()
{
    if (m_state != State::NeedMore)
        return m_state;
    if (m_phase == Phase::UntilClose || m_phase == Phase::Done) {
        m_phase = Phase::Done;
        return m_state = State::Complete;
    }
    // The connection closed inside the head, a counted body or the chunks. It also ends here when
    // nothing arrived, which receivedAnything() tells apart.
    return fail(State::Malformed);
}

} // namespace dixo
