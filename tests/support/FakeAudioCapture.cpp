/*
 * Plays an audio device for tests, with its whole condition in a shared State that the test reads
 * and changes from outside. Start stores the handlers there and marks the capture as running, stop
 * clears both, and deliver and loseDevice call the stored handlers from a short-lived thread. That
 * thread is joined before they return, so a test can check the result at once.
 */
#include "support/FakeAudioCapture.h"

#include <thread>

namespace dixo::test {

AudioFormat FakeAudioCapture::nativeFormat(quint32 deviceId)
{
    m_state->nativeFormatRequests << deviceId;
    // Stays set after the throw, unlike startFailure, so later queries fail too until the test
    // clears it.
    if (m_state->nativeFormatFailure)
        throw AudioCaptureError(*m_state->nativeFormatFailure);
    return m_state->formats.value(deviceId, m_state->defaultFormat);
}

void FakeAudioCapture::start(quint32 deviceId, const AudioFormat &format, quint32 framesPerBuffer,
                             Handlers handlers)
{
    // Recorded before the failure check, so a refused start counts as well.
    m_state->starts << StartCall{deviceId, format, framesPerBuffer};
    if (m_state->startFailure) {
        const QString message = *m_state->startFailure;
        m_state->startFailure.reset();
        throw AudioCaptureError(message);
    }
    m_state->handlers = std::move(handlers);
    m_state->running = true;
}

void FakeAudioCapture::stop()
{
    ++m_state->stops;
    m_state->running = false;
    m_state->handlers = {};
}

bool FakeAudioCapture::deliver(State &state, const std::vector<float> &interleaved)
{
    if (!state.running || !state.handlers.onBuffer)
        return false;
    // Start appends its call before it sets running, so the list has an entry by now.
    const AudioFormat format = state.starts.last().format;
    std::thread thread([&] {
        // Six samples in two channels make three frames. The buffer points into the caller's
        // vector, which the join keeps valid during the call.
        state.handlers.onBuffer(
            AudioBuffer{format, interleaved.data(), quint32(interleaved.size() / format.channelCount)});
    });
    thread.join();
    return true;
}

bool FakeAudioCapture::loseDevice(State &state, const QString &message)
{
    if (!state.running || !state.handlers.onDeviceLost)
        return false;
    std::thread thread([&] { state.handlers.onDeviceLost(message); });
    thread.join();
    return true;
}

} // namespace dixo::test
