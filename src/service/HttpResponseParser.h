#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace dixo {

// Reads one HTTP/1.x answer from bytes as they arrive: the status line, the header fields
// and a body framed by Content-Length, by chunks or by the end of the connection. Everything
// it keeps is bounded: the head by a fixed size, the body by the caller's cap, checked before
// a byte is stored, so an endless or lying answer costs no more than the cap.
class HttpResponseParser
{
public:
    enum class State {
        NeedMore,
        Complete,
        NotHttp,      // the first bytes are not an HTTP status line
        TooLarge,     // the body (or the head) is larger than allowed
        Malformed,    // broken framing after a valid status line
    };

    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;

    explicit HttpResponseParser(qint64 maxBodyBytes, bool headRequest = false)
        : m_maxBody(maxBodyBytes), m_headRequest(headRequest)
    {
    }

    // Takes the next bytes; returns the state after them. Bytes after the answer are ignored.
    State feed(const char *data, qsizetype length);
    State feed(const QByteArray &bytes) { return feed(bytes.constData(), bytes.size()); }
    // The connection ended: completes a body framed by the end, anything else is cut short.
    State finish();

    State state() const { return m_state; }
    // True once a status line and its header fields were read (a final, non-1xx answer).
    bool hasHead() const { return m_phase > Phase::Head; }
    bool receivedAnything() const { return m_received > 0; }

    int statusCode() const { return m_status; }
    const QList<QPair<QByteArray, QByteArray>> &headers() const { return m_headers; }
    QByteArray header(const QByteArray &name) const;
    QByteArray body() const;
    QByteArray takeBody();

private:
    enum class Phase { Head, FixedBody, ChunkSize, ChunkData, ChunkDataEnd, Trailer, UntilClose, Done };

    State parseHead();
    State startBody();
    State appendBody(const char *data, qsizetype length);
    State fail(State state);
    // Gathers one bounded line (chunk size or trailer); false while it is incomplete, and
    // also after a line too long, which fails the answer.
    bool collectLine(const char *at, qsizetype available, qsizetype &pos, QByteArray &line);

    qint64 m_maxBody;
    bool m_headRequest;
    State m_state = State::NeedMore;
    Phase m_phase = Phase::Head;
    qint64 m_received = 0;

    QByteArray m_pending;   // unparsed head, chunk-size or trailer bytes (bounded)
    qsizetype m_scanned = 0;   // head bytes already searched for the blank line
    int m_status = 0;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    // Kept in pieces: one growing buffer would, at each doubling, hold the old and the new
    // copy at once and reserve far beyond the cap.
    QList<QByteArray> m_body;
    qint64 m_bodySize = 0;
    qint64 m_left = 0;      // bytes left of the fixed body or the current chunk
};

} // namespace dixo
