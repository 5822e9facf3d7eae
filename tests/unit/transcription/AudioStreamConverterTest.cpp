#include "transcription/AudioStreamConverter.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace dixo;

namespace {

// `seconds` of a sine on channel 0; the other channels hold an unrelated loud tone.
std::vector<float> tone(double rate, quint32 channels, double frequency, double seconds, float amplitude = 0.5f)
{
    const auto frames = size_t(rate * seconds);
    std::vector<float> samples(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        samples[i * channels] = amplitude * float(std::sin(2 * std::numbers::pi * frequency * t));
        for (quint32 c = 1; c < channels; ++c)
            samples[i * channels + c] = 0.9f * float(std::sin(2 * std::numbers::pi * 3100.0 * t + c));
    }
    return samples;
}

struct Stream
{
    std::vector<qint16> samples;
    QList<int> pieceBytes;
};

Stream convertInBuffers(AudioStreamConverter &converter, const std::vector<float> &input, quint32 framesPerBuffer)
{
    const AudioFormat format = converter.sourceFormat();
    Stream stream;
    const size_t frames = input.size() / format.channelCount;
    for (size_t at = 0; at < frames; at += framesPerBuffer) {
        const auto length = quint32(std::min<size_t>(framesPerBuffer, frames - at));
        const auto piece = converter.convert(AudioBuffer{format, input.data() + at * format.channelCount, length});
        stream.pieceBytes << (piece ? int(piece->size()) : 0);
        if (piece) {
            const auto *values = reinterpret_cast<const qint16 *>(piece->constData());
            stream.samples.insert(stream.samples.end(), values, values + piece->size() / 2);
        }
    }
    return stream;
}

// RMS of `samples` from `skip` on, relative to full scale.
double rms(const std::vector<qint16> &samples, size_t skip)
{
    double sum = 0;
    for (size_t i = skip; i < samples.size(); ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(samples.size() - skip)) / 32768.0;
}

// Strength of one frequency (Goertzel), as an amplitude relative to full scale.
double amplitudeAt(const std::vector<qint16> &samples, size_t skip, double frequency)
{
    const double w = 2 * std::numbers::pi * frequency / 16000.0;
    double re = 0, im = 0;
    for (size_t i = skip; i < samples.size(); ++i) {
        re += samples[i] * std::cos(w * double(i));
        im -= samples[i] * std::sin(w * double(i));
    }
    return 2 * std::hypot(re, im) / double(samples.size() - skip) / 32768.0;
}

} // namespace

class AudioStreamConverterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void capacityIsTruncated_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<quint32>("frames");
        QTest::addColumn<quint32>("capacity");
        QTest::newRow("48 kHz") << 48000.0 << 1024u << 341u;
        QTest::newRow("44.1 kHz") << 44100.0 << 1024u << 371u;
        QTest::newRow("16 kHz") << 16000.0 << 1024u << 1024u;
        QTest::newRow("8 kHz doubles") << 8000.0 << 3u << 6u;
        QTest::newRow("empty buffer") << 48000.0 << 0u << 0u;
        QTest::newRow("too short for one frame") << 48000.0 << 2u << 0u;
    }
    void capacityIsTruncated()
    {
        QFETCH(double, rate);
        QFETCH(quint32, frames);
        QFETCH(quint32, capacity);
        QCOMPARE(AudioStreamConverter::outputCapacity(rate, frames), capacity);
    }

    void toneKeepsItsFrequencyAndLevel_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<quint32>("channels");
        QTest::addColumn<double>("frequency");
        QTest::newRow("48 kHz mono 1 kHz") << 48000.0 << 1u << 1000.0;
        QTest::newRow("48 kHz stereo 1 kHz") << 48000.0 << 2u << 1000.0;
        QTest::newRow("44.1 kHz mono 1 kHz") << 44100.0 << 1u << 1000.0;
        QTest::newRow("48 kHz mono 7 kHz") << 48000.0 << 1u << 7000.0;
        QTest::newRow("44.1 kHz stereo 7 kHz") << 44100.0 << 2u << 7000.0;
    }
    void toneKeepsItsFrequencyAndLevel()
    {
        QFETCH(double, rate);
        QFETCH(quint32, channels);
        QFETCH(double, frequency);
        auto converter = AudioStreamConverter::create(AudioFormat{rate, channels});
        QVERIFY(converter);
        const Stream out = convertInBuffers(*converter, tone(rate, channels, frequency, 1.0), 1024);
        QVERIFY(out.samples.size() > 15000);
        const size_t skip = 800;   // start-up of the filter
        const double level = amplitudeAt(out.samples, skip, frequency);
        QVERIFY2(std::abs(20 * std::log10(level / 0.5)) < 0.5, qPrintable(QString::number(level)));
        // Nearly all of the energy is at that frequency: no other channel, no distortion.
        QVERIFY2(std::abs(rms(out.samples, skip) - level / std::sqrt(2.0)) < 0.003,
                 qPrintable(QString::number(rms(out.samples, skip))));
    }

    void toneAboveHalfTheTargetRateIsRejected_data()
    {
        QTest::addColumn<double>("rate");
        QTest::newRow("48 kHz") << 48000.0;
        QTest::newRow("44.1 kHz") << 44100.0;
    }
    void toneAboveHalfTheTargetRateIsRejected()
    {
        QFETCH(double, rate);
        auto converter = AudioStreamConverter::create(AudioFormat{rate, 1});
        const Stream out = convertInBuffers(*converter, tone(rate, 1, 9000.0, 1.0, 0.9f), 1024);
        // 90 dB below the input: under one step of the 16-bit output.
        QVERIFY2(rms(out.samples, 800) < 0.9 / std::sqrt(2.0) * std::pow(10.0, -90 / 20.0),
                 qPrintable(QString::number(rms(out.samples, 800))));
    }

    void stateCarriesAcrossBuffers()
    {
        // Cut into buffers or not, the stream is the same: the output of small buffers is a
        // prefix of the output of one big one.
        const std::vector<float> input = tone(48000, 1, 440.0, 0.5);
        auto whole = AudioStreamConverter::create(AudioFormat{48000, 1});
        auto pieces = AudioStreamConverter::create(AudioFormat{48000, 1});
        const Stream reference = convertInBuffers(*whole, input, quint32(input.size()));
        const Stream cut = convertInBuffers(*pieces, input, 1024);
        QVERIFY(cut.samples.size() > 7000);
        QVERIFY(cut.samples.size() <= reference.samples.size());
        QVERIFY(std::equal(cut.samples.begin(), cut.samples.end(), reference.samples.begin()));
    }

    void firstChannelMakesTheMonoStream()
    {
        auto stereo = AudioStreamConverter::create(AudioFormat{44100, 2});
        auto mono = AudioStreamConverter::create(AudioFormat{44100, 1});
        const std::vector<float> both = tone(44100, 2, 523.0, 0.3);
        std::vector<float> first(both.size() / 2);
        for (size_t i = 0; i < first.size(); ++i)
            first[i] = both[2 * i];
        QCOMPARE(convertInBuffers(*stereo, both, 1024).samples, convertInBuffers(*mono, first, 1024).samples);
    }

    // The stream keeps pace with the audio: the output lags the input by the resampler's
    // constant delay, not by more the longer it runs, whatever the buffer size.
    void noGrowingLagAndTheTailIsFlushed_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<quint32>("framesPerBuffer");
        QTest::newRow("48000 Hz, 1024 frames") << 48000.0 << 1024u;
        QTest::newRow("44100 Hz, 1024 frames") << 44100.0 << 1024u;
        QTest::newRow("48000 Hz, odd buffers") << 48000.0 << 997u;
    }
    void noGrowingLagAndTheTailIsFlushed()
    {
        QFETCH(double, rate);
        QFETCH(quint32, framesPerBuffer);
        auto converter = AudioStreamConverter::create(AudioFormat{rate, 1});
        const std::vector<float> input = tone(rate, 1, 440.0, 1.0);
        std::vector<qint64> lags;   // input-worth minus output, in 16 kHz samples, per second
        qint64 out = 0;
        qint64 in = 0;
        for (int second = 0; second < 120; ++second) {
            out += qint64(convertInBuffers(*converter, input, framesPerBuffer).samples.size());
            in += qint64(input.size());
            lags.push_back(qint64(std::llround(double(in) * 16000.0 / rate)) - out);
        }
        // The resampler works in blocks, so the lag swings, but within 50 ms, after two minutes
        // as after one second (a surplus held back per buffer would add a third of a sample
        // per buffer: more than 100 ms by now).
        const auto [least, most] = std::minmax_element(lags.begin(), lags.end());
        QVERIFY2(*least >= 0 && *most <= 800, qPrintable(QStringLiteral("lag from %1 to %2 samples").arg(*least).arg(*most)));
        // The end of the stream brings out the rest: all of the audio, nothing lost.
        const auto tail = converter->flush();
        QVERIFY(tail);
        out += tail->size() / 2;
        QVERIFY2(std::abs(qint64(std::llround(double(in) * 16000.0 / rate)) - out) <= 2, qPrintable(QString::number(out)));
        QCOMPARE(converter->flush(), std::nullopt);
        QCOMPARE(converter->convert(AudioBuffer{AudioFormat{rate, 1}, input.data(), 1024}), std::nullopt);
    }

    void emptyBufferYieldsNothing()
    {
        auto converter = AudioStreamConverter::create(AudioFormat{48000, 1});
        const float sample = 0.5f;
        QCOMPARE(converter->convert(AudioBuffer{AudioFormat{48000, 1}, &sample, 0}), std::nullopt);
    }

    void unusableFormatMakesNoConverter()
    {
        QString error;
        QVERIFY(!AudioStreamConverter::create(AudioFormat{0, 1}, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!AudioStreamConverter::create(AudioFormat{48000, 0}));
    }
};

QTEST_GUILESS_MAIN(AudioStreamConverterTest)
#include "AudioStreamConverterTest.moc"
