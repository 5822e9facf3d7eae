#pragma once

#include "audio/AudioInputDevice.h"
#include "common/Error.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace dixo {

// The layout of captured audio: 32-bit float samples, interleaved by channel.
struct AudioFormat
{
    double sampleRate = 0;
    quint32 channelCount = 0;

    bool isValid() const { return sampleRate > 0 && channelCount > 0; }
    // "48000.0 Hz, 1 ch, float32" — for log lines.
    QString description() const;

    friend bool operator==(const AudioFormat &, const AudioFormat &) = default;
};

// One captured buffer. The samples belong to the capture back end and are valid only during
// the call that hands the buffer over.
struct AudioBuffer
{
    AudioFormat format;
    const float *samples = nullptr;   // frameLength × channelCount values, interleaved
    quint32 frameLength = 0;

    float sample(quint32 frame, quint32 channel) const
    {
        return samples[static_cast<size_t>(frame) * format.channelCount + channel];
    }
};

// A failure of the sound server or of a capture device. The description is a Spanish sentence
// naming the cause, with the sound server's own message after a colon.
class AudioCaptureError : public Error
{
public:
    explicit AudioCaptureError(QString message) : m_message(std::move(message)) {}
    QString description() const override { return m_message; }

private:
    QString m_message;
};

// The capture back end: one capture at a time, from one input device.
class AudioCapture
{
public:
    struct Handlers
    {
        // Every captured buffer, in the native format, on the capture thread (never the main
        // thread). Must not block.
        std::function<void(const AudioBuffer &)> onBuffer;
        // The device went away during capture (unplugged, server gone): no more buffers come.
        // Called on the capture thread with a Spanish sentence naming what was lost, with the
        // sound server's message after a colon.
        std::function<void(const QString &)> onDeviceLost;
    };

    virtual ~AudioCapture() = default;

    // Opens what the first start needs (the sound-server connection) ahead of time, so that a
    // start is quick. Never throws; a failure shows again at the start.
    virtual void prepare() {}

    // Input devices in the sound server's order, never output monitors. Never throws.
    virtual QList<AudioInputDevice> inputDevices() = 0;
    // The default input device, 0 when there is none or it is not an input device. Never throws.
    virtual quint32 defaultInputDeviceId() = 0;

    // The native format of `deviceId` (0, or an id that no longer exists: the default input).
    // Throws AudioCaptureError.
    virtual AudioFormat nativeFormat(quint32 deviceId) = 0;
    // Starts capture from `deviceId` in `format` (as nativeFormat gave it), asking for buffers of
    // about `framesPerBuffer` frames. Throws AudioCaptureError; on failure nothing runs.
    virtual void start(quint32 deviceId, const AudioFormat &format, quint32 framesPerBuffer,
                       Handlers handlers) = 0;
    // After it returns no handler runs any more. Harmless when nothing runs.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    // The back end of this machine's sound server (PulseAudio, or PipeWire through its
    // PulseAudio interface).
    static std::unique_ptr<AudioCapture> createSystem();
};

} // namespace dixo
