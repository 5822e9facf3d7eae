#pragma once

#include "platform/AudioCapture.h"

#include <QHash>
#include <QList>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

namespace dixo::test {

// A capture back end that tests drive: it reports the devices and formats it is given, fails on
// request, and delivers buffers on a thread of its own, as a real capture thread would.
// The recording calls are visible through the shared state, which outlives the recorder that
// owns the fake.
class FakeAudioCapture final : public AudioCapture
{
public:
    struct StartCall
    {
        quint32 deviceId;
        AudioFormat format;
        quint32 framesPerBuffer;
    };

    struct State
    {
        QList<AudioInputDevice> devices;
        quint32 defaultDevice = 0;
        AudioFormat defaultFormat{48000, 1};
        QHash<quint32, AudioFormat> formats;          // per device id; others get defaultFormat
        std::optional<QString> nativeFormatFailure;   // thrown by nativeFormat
        std::optional<QString> startFailure;          // thrown by the next start, then cleared
        QList<quint32> nativeFormatRequests;
        QList<StartCall> starts;
        int stops = 0;
        bool running = false;
        Handlers handlers;
    };

    explicit FakeAudioCapture(std::shared_ptr<State> state = std::make_shared<State>()) : m_state(std::move(state)) {}

    std::shared_ptr<State> state() const { return m_state; }

    QList<AudioInputDevice> inputDevices() override { return m_state->devices; }
    quint32 defaultInputDeviceId() override { return m_state->defaultDevice; }
    AudioFormat nativeFormat(quint32 deviceId) override;
    void start(quint32 deviceId, const AudioFormat &format, quint32 framesPerBuffer, Handlers handlers) override;
    void stop() override;
    bool isRunning() const override { return m_state->running; }

    // Delivers interleaved samples as one buffer on a separate thread and waits for it.
    // Returns false when no capture runs.
    static bool deliver(State &state, const std::vector<float> &interleaved);
    static bool loseDevice(State &state, const QString &message);

private:
    std::shared_ptr<State> m_state;
};

} // namespace dixo::test
