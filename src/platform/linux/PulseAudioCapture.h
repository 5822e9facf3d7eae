#pragma once

#include "platform/AudioCapture.h"

#include <memory>
#include <vector>

#include <pulse/pulseaudio.h>

namespace dixo {

class PulseConnection;

// Capture through libpulse, on the process's one shared connection (PulseConnection::shared):
// queries and captures add no thread and no connection; a restarted sound server is picked up
// by the next call.
class PulseAudioCapture final : public AudioCapture
{
public:
    PulseAudioCapture();
    ~PulseAudioCapture() override;

    void prepare() override;
    QList<AudioInputDevice> inputDevices() override;
    quint32 defaultInputDeviceId() override;
    AudioFormat nativeFormat(quint32 deviceId) override;
    void start(quint32 deviceId, const AudioFormat &format, quint32 framesPerBuffer,
               Handlers handlers) override;
    void stop() override;
    bool isRunning() const override;

private:
    static void streamStateChanged(pa_stream *stream, void *self);
    static void streamReadable(pa_stream *stream, size_t length, void *self);
    void deliver(const char *bytes, size_t length);

    std::shared_ptr<PulseConnection> m_connection;   // set while a capture runs
    pa_stream *m_stream = nullptr;
    AudioFormat m_format;
    Handlers m_handlers;
    pa_threaded_mainloop *m_mainloop = nullptr;
    bool m_started = false;              // written with the loop locked
    bool m_lost = false;                 // touched on the loop thread only
    std::vector<char> m_partialFrame;    // bytes of a frame split across two fragments
};

} // namespace dixo
