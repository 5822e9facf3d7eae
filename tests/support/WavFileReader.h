/*
 * Parses a WAV file into plain header fields and float samples, for a test to compare with what it
 * expects. read() takes the fields from fixed offsets without judging them and fails only when the
 * file can't be opened or is shorter than the header. isConsistent() then checks the fields
 * against each other and against the file's real length.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <cstring>
#include <optional>
#include <vector>

namespace dixo::test {

// Reads back a canonical 44-byte-header WAV file as the recorder writes it.
struct WavFileContents
{
    QByteArray riff, wave, fmt, dataTag;
    quint32 riffSize = 0, fmtSize = 0, sampleRate = 0, byteRate = 0, dataSize = 0;
    quint16 formatTag = 0, channels = 0, blockAlign = 0, bitsPerSample = 0;
    qint64 fileSize = 0;
    std::vector<float> samples;

    static std::optional<WavFileContents> read(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray bytes = file.readAll();
        if (bytes.size() < 44)
            return std::nullopt;
        const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
        WavFileContents wav;
        wav.fileSize = bytes.size();
        wav.riff = bytes.mid(0, 4);
        wav.riffSize = qFromLittleEndian<quint32>(p + 4);
        wav.wave = bytes.mid(8, 4);
        wav.fmt = bytes.mid(12, 4);
        wav.fmtSize = qFromLittleEndian<quint32>(p + 16);
        wav.formatTag = qFromLittleEndian<quint16>(p + 20);
        wav.channels = qFromLittleEndian<quint16>(p + 22);
        wav.sampleRate = qFromLittleEndian<quint32>(p + 24);
        wav.byteRate = qFromLittleEndian<quint32>(p + 28);
        wav.blockAlign = qFromLittleEndian<quint16>(p + 32);
        wav.bitsPerSample = qFromLittleEndian<quint16>(p + 34);
        wav.dataTag = bytes.mid(36, 4);
        wav.dataSize = qFromLittleEndian<quint32>(p + 40);
        // The count comes from the file's length, not from dataSize, and an incomplete last sample
        // is dropped: a file of 50 bytes has 6 after the header and gives one sample.
        wav.samples.resize(size_t(bytes.size() - 44) / sizeof(float));
        std::memcpy(wav.samples.data(), bytes.constData() + 44, wav.samples.size() * sizeof(float));
        return wav;
    }

    // Header fields consistent with the file's length and an IEEE float layout.
    bool isConsistent() const
    {
        // For two channels at 48000 Hz, blockAlign has to be 8 and byteRate 384000. The RIFF size
        // leaves out its own tag and size field, hence the 8.
        return riff == "RIFF" && wave == "WAVE" && fmt == "fmt " && dataTag == "data" && fmtSize == 16
               && formatTag == 3 && bitsPerSample == 32 && blockAlign == channels * 4
               && byteRate == sampleRate * blockAlign && dataSize == fileSize - 44 && riffSize == fileSize - 8;
    }
};

} // namespace dixo::test
