#pragma once

#include "platform/AudioCapture.h"

#include <QByteArray>
#include <QString>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace dixo {

class AuthService;

// The live transcript of one recording: streams the captured audio to the service's
// "/api/transcribe/realtime" WebSocket and turns its JSON messages into a growing text.
//
// Three threads meet here: start and stop run on the owner's thread, sendAudioChunk on the
// capture thread, and the socket lives on a thread of its own with its own event loop. One lock
// guards the fields they share; nothing waits for the network under it.
class RealtimeTranscriptionService
{
public:
    static constexpr qsizetype minChunkSize = 3200;   // 100 ms of 16 kHz 16-bit mono
    // The service sends short JSON texts; a larger message is refused rather than buffered.
    static constexpr qint64 kMaxIncomingMessageSize = 1024 * 1024;

    // What a misbehaving or slow service can cost at most. When the handshake takes too long or
    // too much audio waits unsent, the live stream is dropped (logged once) and the recording
    // goes on without live text; text beyond the limit is ignored; updates reach the owner at
    // most once per interval, carrying the newest text.
    struct Limits
    {
        std::chrono::milliseconds handshakeTimeout{10000};
        qint64 maxUnsentBytes = 10 * 32000;   // 10 s of the stream
        qsizetype maxTextLength = 200000;     // characters: hours of speech
        std::chrono::milliseconds updateInterval{16};   // one frame
    };

    explicit RealtimeTranscriptionService(AuthService &auth);
    RealtimeTranscriptionService();   // the shared account
    ~RealtimeTranscriptionService();

    RealtimeTranscriptionService(const RealtimeTranscriptionService &) = delete;
    RealtimeTranscriptionService &operator=(const RealtimeTranscriptionService &) = delete;

    // Opens a new session. Never fails: without a token or a usable address it only logs.
    void start();
    // Sends the audio still pending, closes with code 1000 and ends the session.
    void stop();
    // Converts one captured buffer and sends the stream in messages of at least minChunkSize
    // bytes. Called on the capture thread; never blocks on the network.
    void sendAudioChunk(const AudioBuffer &buffer);

    bool isActive() const;
    QString accumulatedText() const;
    // Applies from the next start.
    void setLimits(const Limits &limits);
    // True once the current session's stream was dropped for a limit.
    bool isStreamDropped() const;

    // The whole live text after "delta" messages, on the owner's thread; several deltas that
    // arrive within one update interval give one call with the newest text.
    std::function<void(const QString &)> onTranscriptionUpdate;

    // The session address for `base` and `token`: the scheme becomes ws or wss, the token is
    // the query's "token" value. None when it is not a valid URL.
    static std::optional<QUrl> realtimeUrl(const QUrl &base, const QString &token);

    struct Shared;
    class Connection;
    class UpdatePacer;

private:
    AuthService &m_auth;
    std::shared_ptr<Shared> m_shared;
    QThread m_socketThread;
    std::unique_ptr<QObject> m_socketThreadContext;   // lives on m_socketThread
    std::unique_ptr<UpdatePacer> m_pacer;             // on the owner's thread; update posts go to it
};

} // namespace dixo
