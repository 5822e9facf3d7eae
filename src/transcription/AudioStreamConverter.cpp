#include "transcription/AudioStreamConverter.h"

#include <QtEndian>

#include <cmath>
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
    const quint32 capacity = outputCapacity(m_source.sampleRate, buffer.frameLength);
    if (capacity == 0 || !buffer.samples)
        return std::nullopt;

    // Input the resampler did not take last time comes first.
    const quint32 channels = buffer.format.channelCount;
    const float *input = buffer.samples;
    size_t inputFrames = buffer.frameLength;
    if (channels > 1 || !m_backlog.empty()) {
        const size_t kept = m_backlog.size();
        m_backlog.resize(kept + buffer.frameLength);
        float *to = m_backlog.data() + kept;
        const float *sample = buffer.samples;
        for (quint32 frame = 0; frame < buffer.frameLength; ++frame, sample += channels)
            to[frame] = *sample;
        input = m_backlog.data();
        inputFrames = m_backlog.size();
    }

    QByteArray output(qsizetype(capacity) * 2, Qt::Uninitialized);
    size_t consumed = 0;
    size_t produced = 0;
    // The resampler takes only as much input as `capacity` output frames need; the rest waits
    // for the next buffer, so the stream stays continuous.
    const soxr_error_t failure
        = soxr_process(m_resampler, input, inputFrames, &consumed, output.data(), capacity, &produced);
    if (!failure) {
        if (input == m_backlog.data())
            m_backlog.erase(m_backlog.begin(), m_backlog.begin() + qsizetype(consumed));
        else
            m_backlog.assign(input + consumed, input + inputFrames);
    }
    if (failure) {
        if (error)
            *error = QString::fromUtf8(failure);
        return std::nullopt;
    }
    if (produced == 0)
        return std::nullopt;
    output.truncate(qsizetype(produced) * 2);
#if Q_BYTE_ORDER == Q_BIG_ENDIAN
    auto *samples = reinterpret_cast<qint16 *>(output.data());
    for (size_t i = 0; i < produced; ++i)
        samples[i] = qToLittleEndian(samples[i]);
#endif
    return output;
}

} // namespace dixo
