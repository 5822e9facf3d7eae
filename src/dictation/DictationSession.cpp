/*
 * Runs one recording at a time on a borrowed recorder and an optional streaming service: start()
 * wires the callbacks and begins capture, stop() or abandon() ends it and unwires them. Live text
 * comes from the stream or from transcribing copies of the growing file, and both paths end in
 * m_liveText and onLiveText. A shared generation counter tells a request that answers late whether
 * its recording is still the current one. The final transcription is separate from all this and
 * works on its arguments alone.
 */
#include "dictation/DictationSession.h"

#include "audio/AudioRecorder.h"
#include "common/Error.h"
#include "transcription/RealtimeTranscriptionService.h"
#include "transcription/TranscriptionProvider.h"

#include <QFile>

namespace dixo {

DictationSession::DictationSession(AudioRecorder &recorder, RealtimeTranscriptionService *realtime)
    : m_recorder(recorder), m_realtime(realtime)
{
}

DictationSession::~DictationSession()
{
    // A pending runRetranscription shares ownership of this counter, so it can still compare it
    // after the session is gone and return before touching a member.
    ++*m_generation;
    if (m_recording)
        abandon();
    detach();
}

void DictationSession::detach()
{
    // The callbacks capture this session, while the recorder and the service outlive it, so they
    // must be cleared before it goes away.
    m_retranscribeTimer.stop();
    m_retranscribeProvider.reset();
    m_recorder.onAudioLevel = nullptr;
    m_recorder.onAudioBuffer = nullptr;
    m_recorder.onCaptureFailed = nullptr;
    if (m_realtime)
        m_realtime->onTranscriptionUpdate = nullptr;
}

void DictationSession::start(quint32 deviceId, bool live)
{
    if (m_recording)
        abandon();
    ++*m_generation;
    // Safe to reset while an old request is pending: that one sees the new generation and returns
    // before it could clear the flag of a newer request.
    m_retranscribing = false;
    m_liveText.clear();
    m_file.reset();
    m_durationMs = 0;
    // True only with a service present, so the later checks of m_live also guard the use of
    // m_realtime.
    m_live = live && m_realtime;

    m_recorder.onAudioLevel = [this](float level) {
        if (onLevel)
            onLevel(level);
    };
    // Only a listener costs levels: without one none is computed or posted.
    if (!onLevel)
        m_recorder.onAudioLevel = nullptr;
    m_recorder.onCaptureFailed = [this](const QString &message) {
        if (m_recording && onCaptureFailed)
            onCaptureFailed(message);
    };
    m_recorder.setSelectedDeviceID(deviceId);
    try {
        m_recorder.startRecording();
    } catch (const Error &) {
        // m_recording is still false here, so stop() would return early and leave these callbacks
        // installed.
        detach();
        throw;
    }
    m_recording = true;
    m_clock.start();

    if (m_live) {
        m_realtime->onTranscriptionUpdate = [this](const QString &text) {
            if (!m_recording)
                return;
            m_liveText = text;
            if (onLiveText)
                onLiveText(text);
        };
        // Started before onAudioBuffer is set, so no chunk is sent to a stream that has not been
        // started.
        m_realtime->start();
        RealtimeTranscriptionService *realtime = m_realtime;
        // Runs on the capture thread; the streaming session outlives every recording.
        m_recorder.onAudioBuffer = [realtime](const AudioBuffer &buffer) { realtime->sendAudioChunk(buffer); };
    }
}

void DictationSession::retranscribeWhileRecording(std::shared_ptr<TranscriptionProvider> provider,
                                                  std::chrono::milliseconds interval)
{
    if (!m_recording || !provider)
        return;
    m_retranscribeProvider = std::move(provider);
    m_retranscribeTimer.setInterval(interval);
    // A second call would otherwise add another handler, and each timeout would tick twice.
    QObject::disconnect(&m_retranscribeTimer, nullptr, nullptr, nullptr);
    QObject::connect(&m_retranscribeTimer, &QTimer::timeout, &m_retranscribeTimer, [this] { retranscribeTick(); });
    m_retranscribeTimer.start();
}

void DictationSession::retranscribeTick()
{
    // One request at a time: a slow server is never asked faster than it answers.
    if (!m_recording || m_retranscribing || !m_retranscribeProvider)
        return;
    const QString copy = m_recorder.fileURL() + QStringLiteral(".live.wav");
    // QFile::copy does not overwrite, so a leftover copy would block this tick.
    QFile::remove(copy);
    if (!QFile::copy(m_recorder.fileURL(), copy))
        return;
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_retranscribing = true;
    // Not awaited. The counter goes along twice: shared, to read its later value, and by value, as
    // the number this request belongs to.
    runRetranscription(m_retranscribeProvider, copy, m_generation, *m_generation);
}

QCoro::Task<void> DictationSession::runRetranscription(std::shared_ptr<TranscriptionProvider> provider, QString copy,
                                                       std::shared_ptr<quint64> generation, quint64 expected)
{
    std::optional<QString> text;
    try {
        text = co_await provider->transcribe(copy);
    } catch (const std::exception &) {
        // The final transcription reports failures; a missed live update is not one.
    }
    // Removed before the generation check, so an outdated request leaves no copy behind either.
    QFile::remove(copy);
    if (*generation != expected)
        co_return;   // the session is gone or records something else now
    m_retranscribing = false;
    if (!m_recording || !text || text->trimmed().isEmpty())
        co_return;
    m_liveText = *text;
    if (onLiveText)
        onLiveText(*text);
}

void DictationSession::restartWithDevice(quint32 deviceId)
{
    if (!m_recording) {
        m_recorder.setSelectedDeviceID(deviceId);
        return;
    }
    try {
        m_recorder.restartWithDevice(deviceId);
    } catch (const Error &) {
        // The same steps as stop(), so the audio up to the failed switch stays available through
        // recordingFile() before the error goes on to the caller.
        if (m_live)
            m_realtime->stop();
        m_file = m_recorder.stopRecording();
        m_durationMs = m_clock.elapsed();
        m_recording = false;
        detach();
        throw;
    }
}

std::optional<QString> DictationSession::stop()
{
    if (!m_recording)
        return std::nullopt;   // a second stop sends nothing again
    // m_recording is still true and the callback still set, so text the service delivers from
    // within this call is accepted.
    if (m_live)
        m_realtime->stop();
    m_file = m_recorder.stopRecording();
    m_durationMs = m_clock.elapsed();
    m_recording = false;
    detach();
    return m_file;
}

void DictationSession::abandon()
{
    if (m_live)
        m_realtime->stop();
    m_recorder.stopRecording();
    m_recording = false;
    m_file.reset();
    detach();
}

bool DictationSession::wasCut() const
{
    return m_recorder.failure().has_value();
}

double DictationSession::durationSeconds() const
{
    const qint64 ms = m_recording ? m_clock.elapsed() : m_durationMs;
    return static_cast<double>(ms) / 1000.0;
}

QCoro::Task<FinalTranscription> DictationSession::transcribe(std::shared_ptr<TranscriptionProvider> provider,
                                                             QString file, QString liveText, bool cut)
{
    FinalTranscription outcome;
    try {
        outcome.finalText = co_await provider->transcribe(file);
    } catch (const Error &error) {
        outcome.failure = error.description();
    } catch (const std::exception &error) {
        outcome.failure = QString::fromUtf8(error.what());
    }
    // For a cut recording with 40 characters of live text, a final text of 25 loses and the live
    // text stays; at 40 or more the final text wins. An uncut recording skips the length test, and
    // a blank final text gives way to the live text in both cases.
    outcome.liveTextKept = cut && outcome.finalText && outcome.finalText->size() < liveText.size();
    outcome.text = outcome.finalText && !outcome.finalText->trimmed().isEmpty() && !outcome.liveTextKept
                       ? *outcome.finalText
                       : liveText;
    co_return outcome;
}

} // namespace dixo
