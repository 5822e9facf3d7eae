#pragma once

#include "audio/AudioInputDevice.h"
#include "audio/ListenedCallback.h"
#include "audio/LockedCallback.h"
#include "platform/AudioCapture.h"

#include <QObject>
#include <QString>

#include <atomic>

#include <functional>
#include <memory>
#include <optional>

namespace dixo {

class WavWriter;

// Captures the microphone for one dictation at a time into "dixo_recording.wav", hands every
// buffer to `onAudioBuffer` (on the capture thread) and one level per buffer to `onAudioLevel`
// (on the thread that created the recorder). Driven entirely from that thread.
class AudioRecorder
{
public:
    static inline const QString kFileName = QStringLiteral("dixo_recording.wav");
    static constexpr quint32 kFramesPerBuffer = 1024;

    explicit AudioRecorder(std::unique_ptr<AudioCapture> capture = AudioCapture::createSystem(),
                           QString fileURL = defaultFileURL());
    ~AudioRecorder();

    AudioRecorder(const AudioRecorder &) = delete;
    AudioRecorder &operator=(const AudioRecorder &) = delete;

    // Starts a new recording, replacing the file of the last one. Throws AudioCaptureError or
    // FileError (Spanish descriptions); after a failure the next start begins from a clean state.
    void startRecording();
    // The file when it holds audio, otherwise none. Never throws.
    std::optional<QString> stopRecording();
    // Switches the device. A running recording goes on in the same file and in the format of
    // its first device (the sound server converts). Throws AudioCaptureError; the audio recorded
    // so far stays in the file either way.
    void restartWithDevice(quint32 deviceID);

    // 0: the sound server's default input.
    quint32 selectedDeviceID() const { return m_selectedDeviceID; }
    void setSelectedDeviceID(quint32 deviceID) { m_selectedDeviceID = deviceID; }

    bool isRecording() const;
    const QString &fileURL() const { return m_fileURL; }

    static QList<AudioInputDevice> availableInputDevices();
    // The root-mean-square of channel 0; 0 for an empty buffer.
    static float rms(const AudioBuffer &buffer);
    // "dixo_recording.wav" in the private runtime directory (XDG_RUNTIME_DIR, when it is a
    // directory of ours that nobody else can enter), else in a private directory of ours in the
    // temporary directory (created 0700, checked), never in the shared directory itself.
    static QString defaultFileURL();
    static QString privateTemporaryDirectory();

    // Why the last recording stopped by itself (Spanish), none when it did not.
    const std::optional<QString> &failure() const { return m_failure; }

    // Raw level of each buffer; called on the recorder's thread, possibly after a stop for the
    // last buffers. Unset, no level is computed or posted.
    ListenedCallback<void(float)> onAudioLevel;
    // Every captured buffer, synchronously on the capture thread; must not block.
    LockedCallback<void(const AudioBuffer &)> onAudioBuffer;
    // The recording stopped by itself (the device or the sound server went away, the file could
    // not be written): called on the recorder's thread with a Spanish message, after the capture
    // has stopped. What was recorded stays; stopRecording still returns it.
    std::function<void(const QString &)> onCaptureFailed;

private:
    void startCapture();
    void handleBuffer(const AudioBuffer &buffer);
    void handleDeviceLost(const QString &message);
    void fail(quint64 generation, const QString &message);
    void stopCapture();
    void log(const QString &message) const;

    std::unique_ptr<AudioCapture> m_capture;
    std::unique_ptr<WavWriter> m_audioFile;   // written on the capture thread while capture runs
    bool m_writeFailureSeen = false;          // capture thread only
    std::optional<QString> m_failure;
    quint64 m_generation = 0;                 // numbers the captures, so a late failure is ignored
    std::atomic<quint64> m_captureGeneration = 0;
    quint32 m_selectedDeviceID = 0;
    const QString m_fileURL;
    std::unique_ptr<QObject> m_mainThread;    // level posts go to it; dropped with the recorder
};

} // namespace dixo
