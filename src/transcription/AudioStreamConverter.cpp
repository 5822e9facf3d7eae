#include "transcription/AudioStreamConverter.h"

#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>

#include <soxr.h>

namespace dixo {

std::unique_ptr<AudioStreamConverter> AudioStreamConverter::create(const AudioFormat &from, QString *error)
{
    if (!from.isValid() || !std::isfinite(from.sampleRate)) {
        if (error)
            *error = QStringLiteral("invalid source format");
        return nullptr;
    }
    // Medium quality without dither: the stream is a preview for speech recognition, and this
    // is the cheapest setting whose stop band still rejects everything above 8 kHz.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
    soxr_io_spec_t ioSpec = io;
    ioSpec.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
    soxr_error_t failure = nullptr;
    soxr_t resampler = soxr_create(from.sampleRate, kTargetSampleRate, 1, &failure, &ioSpec, &quality, nullptr);
    if (!resampler || failure) {
        if (error)
            *error = QString::fromUtf8(failure ? failure : "unknown error");
        if (resampler)
            soxr_delete(resampler);
        return nullptr;
    }
    return std::unique_ptr<AudioStreamConverter>(new AudioStreamConverter(from, resampler));
}

AudioStreamConverter::AudioStreamConverter(const AudioFormat &source, soxr *resampler)
    : m_source(source), m_resampler(resampler)
{
}

AudioStreamConverter::~AudioStreamConverter()
{
    soxr_delete(m_resampler);
}

quint32 AudioStreamConverter::outputCapacity(double sourceRate, quint32 frameLength)
{
    if (!(sourceRate > 0))
        return 0;
    const double frames = kTargetSampleRate / sourceRate * double(frameLength);
    if (!(frames < double(std::numeric_limits<quint32>::max())))
        return std::numeric_limits<quint32>::max();
    return quint32(frames);
}

QString AudioStreamConverter::targetDescription()
{
    return QStringLiteral("16000.0 Hz, 1 ch, int16");
}

std::optional<QByteArray> AudioStreamConverter::convert(const AudioBuffer &buffer, QString *error)
{
    if (m_flushed || buffer.frameLength == 0 || !buffer.samples)
        return std::nullopt;

    const quint32 channels = buffer.format.channelCount;
    const float *input = buffer.samples;
    if (channels > 1) {
        if (m_mono.size() < buffer.frameLength)
            m_mono.resize(buffer.frameLength);
        const float *sample = buffer.samples;
        for (quint32 frame = 0; frame < buffer.frameLength; ++frame, sample += channels)
            m_mono[frame] = *sample;
        input = m_mono.data();
    }

    // Everything the resampler makes from this buffer goes out now. (Holding output back to the
    // buffer's truncated share of the rate ratio let a surplus pile up: the stream fell further
    // behind the audio the longer it ran.)
    if (!process(input, buffer.frameLength, error))
        return std::nullopt;
    return takeProduced();
}

std::optional<QByteArray> AudioStreamConverter::flush(QString *error)
{
    if (m_flushed)
        return std::nullopt;
    m_flushed = true;
    // No input marks the end of the stream: the resampler gives out what its filter still holds.
    if (!process(nullptr, 0, error))
        return std::nullopt;
    return takeProduced();
}

bool AudioStreamConverter::process(const float *input, size_t frames, QString *error)
{
    const double ratio = kTargetSampleRate / m_source.sampleRate;
    size_t taken = 0;
    for (;;) {
        const size_t left = frames - taken;
        const size_t room = size_t(std::ceil(ratio * double(left))) + 256;
        if (m_scratch.size() < room)
            m_scratch.resize(room);
        size_t consumed = 0;
        size_t produced = 0;
        const soxr_error_t failure
            = soxr_process(m_resampler, input ? input + taken : nullptr, left, &consumed, m_scratch.data(), room, &produced);
        if (failure) {
            if (error)
                *error = QString::fromUtf8(failure);
            return false;
        }
        m_produced.insert(m_produced.end(), m_scratch.begin(), m_scratch.begin() + qsizetype(produced));
        taken += consumed;
        // Draining at the end takes as many calls as the output needs room.
        const bool more = input ? taken < frames && (consumed > 0 || produced > 0) : produced == room;
        if (!more)
            return true;
    }
}

std::optional<QByteArray> AudioStreamConverter::takeProduced()
{
    const size_t count = m_produced.size();
    if (count == 0)
        return std::nullopt;
    QByteArray output(qsizetype(count) * 2, Qt::Uninitialized);
    auto *samples = reinterpret_cast<qint16 *>(output.data());
    std::memcpy(samples, m_produced.data(), count * sizeof(qint16));
    m_produced.clear();
#if Q_BYTE_ORDER == Q_BIG_ENDIAN
    for (size_t i = 0; i < count; ++i)
        samples[i] = qToLittleEndian(samples[i]);
#endif
    return output;
}

} // namespace dixo
