#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace dixo {

class AudioRecorder;
class RealtimeTranscriptionService;
class TranscriptionProvider;

// How a final transcription ended.
struct FinalTranscription
{
    // The dictation's text: the final transcription unless it is blank, else the live text.
    QString text;
    // What the provider returned, when it answered.
    std::optional<QString> finalText;
    // The user-facing reason when the final transcription failed.
    std::optional<QString> failure;
    // The recording was cut short by a fault and its final text is shorter than the live text,
    // which therefore stays.
    bool liveTextKept = false;
};

// One dictation without a window: microphone → live stream → final transcription → "the final
// text wins unless blank". The tray application and `dixo record` both drive it, so every
// engine behaves the same from either. Main thread only; the recorder and the streaming
// session are borrowed and outlive it.
class DictationSession
{
public:
    DictationSession(AudioRecorder &recorder, RealtimeTranscriptionService *realtime);
    ~DictationSession();

    DictationSession(const DictationSession &) = delete;
    DictationSession &operator=(const DictationSession &) = delete;

    std::function<void(float level)> onLevel;
    std::function<void(const QString &text)> onLiveText;
    // The recording stopped by itself (device or sound server lost, disk full), with a Spanish
    // message. What was recorded stays: stop() still returns it for the final transcription.
    std::function<void(const QString &message)> onCaptureFailed;

    // Starts capture and, when `live`, the service's live stream. Throws the recorder's errors;
    // after a failure nothing runs.
    void start(quint32 deviceId, bool live);
    // While recording, sends a copy of the growing file to `provider` every `interval` and
    // shows what comes back as the live text: for engines that cost nothing to ask again.
    void retranscribeWhileRecording(std::shared_ptr<TranscriptionProvider> provider,
                                    std::chrono::milliseconds interval);
    // Moves a running recording to another device: the file and the live text go on. Throws
    // like start; the recording then ends, keeping what it holds.
    void restartWithDevice(quint32 deviceId);
    // Ends capture and streaming. The recording (when it holds audio) stays until the next
    // start, so its final transcription can be asked for again.
    std::optional<QString> stop();
    // Ends capture and streaming and forgets the recording.
    void abandon();

    bool isRecording() const { return m_recording; }
    const QString &liveText() const { return m_liveText; }
    const std::optional<QString> &recordingFile() const { return m_file; }
    // From the start to the stop (or to now while recording).
    double durationSeconds() const;

    // True when the last recording was cut short by a fault.
    bool wasCut() const;

    // Sends a recording to `provider` and settles the dictation's text against `liveText`; for
    // a recording that was `cut`, a final text shorter than the live text does not win.
    // Never throws. Holds nothing of a session, so it may outlive the one that started it.
    static QCoro::Task<FinalTranscription> transcribe(std::shared_ptr<TranscriptionProvider> provider, QString file,
                                                      QString liveText, bool cut = false);

private:
    void detach();
    void retranscribeTick();
    QCoro::Task<void> runRetranscription(std::shared_ptr<TranscriptionProvider> provider, QString copy,
                                         std::shared_ptr<quint64> generation, quint64 expected);

    AudioRecorder &m_recorder;
    RealtimeTranscriptionService *m_realtime;
    bool m_recording = false;
    bool m_live = false;
    QString m_liveText;
    std::optional<QString> m_file;
    QElapsedTimer m_clock;
    qint64 m_durationMs = 0;
    QTimer m_retranscribeTimer;
    std::shared_ptr<TranscriptionProvider> m_retranscribeProvider;
    bool m_retranscribing = false;
    // Counts the recordings; an answer for an earlier one (or a gone session) is dropped.
    std::shared_ptr<quint64> m_generation = std::make_shared<quint64>(0);
};

} // namespace dixo
