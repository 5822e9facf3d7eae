#pragma once

#include "platform/AudioCapture.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct soxr;

namespace dixo {

// Turns captured float buffers of one format into the service's stream: signed 16-bit
// little-endian mono at 16000 Hz. The resampler keeps its state from one buffer to the next, so
// the output of consecutive buffers is one continuous stream. Channel 0 is kept for mono.
class AudioStreamConverter
{
public:
    static constexpr double kTargetSampleRate = 16000.0;

    // None when no converter exists for `from`; `error` then says why.
    static std::unique_ptr<AudioStreamConverter> create(const AudioFormat &from, QString *error = nullptr);
    ~AudioStreamConverter();

    AudioStreamConverter(const AudioStreamConverter &) = delete;
    AudioStreamConverter &operator=(const AudioStreamConverter &) = delete;

    // The output frames one buffer is worth on average: the rate ratio times its length,
    // truncated. Not a limit: a buffer yields what the resampler makes, so that the fractions
    // add up and the stream keeps pace with the audio.
    static quint32 outputCapacity(double sourceRate, quint32 frameLength);
    // "16000.0 Hz, 1 ch, int16" — for log lines.
    static QString targetDescription();

    const AudioFormat &sourceFormat() const { return m_source; }

    // The converted samples of one buffer; none when it yields nothing (an empty buffer, the
    // resampler's start-up delay) or the conversion fails (`error` then says why).
    std::optional<QByteArray> convert(const AudioBuffer &buffer, QString *error = nullptr);
    // Ends the stream: the samples still inside the resampler's filter (its delay, a few ms).
    // Later convert and flush calls yield nothing.
    std::optional<QByteArray> flush(QString *error = nullptr);

private:
    AudioStreamConverter(const AudioFormat &source, soxr *resampler);
    bool process(const float *input, size_t frames, QString *error);
    std::optional<QByteArray> takeProduced();

    AudioFormat m_source;
    soxr *m_resampler;
    std::vector<float> m_mono;         // channel 0 of a multi-channel buffer
    std::vector<qint16> m_scratch;     // the resampler's output of one call
    std::vector<qint16> m_produced;    // converted samples of the current call
    bool m_flushed = false;
};

} // namespace dixo
