/*
 * Collects float samples in a memory buffer, writes them to one descriptor in blocks and then
 * patches the header at offset 0, so the sizes it states follow the data rather than run ahead of
 * it. append fills the buffer, flushBuffer empties it through writeOut, and writeHeader comes
 * after. The first failed write sets m_failed and keeps its errno: later samples are dropped, but
 * the header can still be rewritten. Once finish has closed the descriptor, m_fd is -1 and append
 * and updateHeader do nothing.
 */
#include "audio/WavWriter.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace dixo {

namespace {

// Large enough that a whole capture buffer is one memcpy, and writes come in big blocks.
constexpr size_t kBufferSize = 64 * 1024;
// The RIFF sizes are 32-bit: stop appending before they would overflow.
constexpr quint64 kMaxDataBytes = 0xFFFFFFFFull - (WavWriter::kHeaderSize - 8);

// Low byte first, as RIFF requires, whatever the machine's own byte order.
void put16(char *at, quint16 value)
{
    at[0] = char(value & 0xFF);
    at[1] = char(value >> 8);
}

void put32(char *at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = char((value >> (8 * i)) & 0xFF);
}

void header(char *out, const AudioFormat &format, quint32 dataBytes)
{
    const auto channels = quint16(format.channelCount);
    const auto rate = quint32(format.sampleRate);
    // Bytes per frame, at 4 per float sample. Stereo at 48000 Hz gives 8 here and a byte rate of
    // 384000 below.
    const quint16 blockAlign = channels * 4;
    std::memcpy(out, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples.
    put32(out + 4, 36 + dataBytes);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    put32(out + 16, 16);
    put16(out + 20, 3);   // WAVE_FORMAT_IEEE_FLOAT
    put16(out + 22, channels);
    put32(out + 24, rate);
    put32(out + 28, rate * blockAlign);
    put16(out + 32, blockAlign);
    put16(out + 34, 32);
    std::memcpy(out + 36, "data", 4);
    put32(out + 40, dataBytes);
}

} // namespace

std::unique_ptr<WavWriter> WavWriter::create(const QString &path, const AudioFormat &format)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw FileError(path, QStringLiteral("No se pudo crear el archivo de la grabación: ")
                                  + QString::fromLocal8Bit(std::strerror(errno)));
    }
    std::unique_ptr<WavWriter> writer(new WavWriter(fd, format));
    // The samples follow this first header; later headers are written in place with pwrite.
    char bytes[kHeaderSize];
    header(bytes, format, 0);
    writer->writeOut(bytes, sizeof bytes);
    // writeOut has counted the header's 44 bytes, but this counter stands for samples alone.
    writer->m_writtenBytes = 0;
    if (writer->failed()) {
        // Copied out first, because the reset destroys the writer that holds it.
        const int error = writer->m_errno;
        writer.reset();
        ::unlink(encoded.constData());
        throw FileError(path, QStringLiteral("No se pudo escribir el archivo de la grabación: ")
                                  + QString::fromLocal8Bit(std::strerror(error)));
    }
    return writer;
}

WavWriter::WavWriter(int fd, const AudioFormat &format) : m_fd(fd), m_format(format), m_buffer(kBufferSize) {}

WavWriter::~WavWriter()
{
    finish();
}

void WavWriter::append(const AudioBuffer &buffer)
{
    if (m_fd < 0 || buffer.frameLength == 0 || !buffer.samples)
        return;
    if (m_failed)
        return;
    size_t length = size_t(buffer.frameLength) * buffer.format.channelCount * sizeof(float);
    // Cuts the last buffer to the whole frames that still fit. In stereo the total ends at
    // 4294967256 bytes, and from then on length is 0.
    if (m_acceptedBytes + length > kMaxDataBytes)
        length = size_t((kMaxDataBytes - m_acceptedBytes) / (m_format.channelCount * sizeof(float)))
                 * m_format.channelCount * sizeof(float);
    const char *bytes = reinterpret_cast<const char *>(buffer.samples);
    m_acceptedBytes += length;
    // Older samples must go out before newer ones. Stereo buffers of 1024 frames take 8192 bytes,
    // so eight fill the 65536 and the ninth flushes them.
    if (m_used + length > m_buffer.size())
        flushBuffer();
    // A block this large would not fit even in the empty buffer, so it goes straight to the file.
    if (length >= m_buffer.size()) {
        writeOut(bytes, length);
        writeHeader();
        return;
    }
    std::memcpy(m_buffer.data() + m_used, bytes, length);
    m_used += length;
}

void WavWriter::updateHeader()
{
    if (m_fd < 0)
        return;
    flushBuffer();
}

void WavWriter::writeHeader()
{
    const quint64 frameBytes = quint64(m_format.channelCount) * sizeof(float);
    // Rounds down to full frames: in stereo, 1001 bytes become 1000.
    const quint64 whole = m_writtenBytes / frameBytes * frameBytes;
    if (whole != m_writtenBytes) {
        // A full disk took part of a frame: cut it off, so size and header agree.
        if (::ftruncate(m_fd, off_t(kHeaderSize + whole)) == 0)
            m_writtenBytes = whole;
    }
    char bytes[kHeaderSize];
    header(bytes, m_format, quint32(whole));
    // Rewrites bytes that exist already: this needs no free space.
    if (::pwrite(m_fd, bytes, sizeof bytes, 0) != qint64(sizeof bytes) && !m_failed) {
        m_failed = true;
        m_errno = errno;
    }
}

// A second call, such as the destructor's after an explicit finish, returns at once.
void WavWriter::finish()
{
    if (m_fd < 0)
        return;
    updateHeader();
    ::close(m_fd);
    m_fd = -1;
}

void WavWriter::flushBuffer()
{
    const bool wrote = m_used > 0;
    if (wrote)
        writeOut(m_buffer.data(), m_used);
    m_used = 0;
    // With nothing written and no failure the header on disk is already current. After a failure
    // it is rewritten to match what did arrive.
    if (wrote || m_failed)
        writeHeader();
}

void WavWriter::writeOut(const char *bytes, size_t length)
{
    if (m_failed)
        return;
    // write may take part of the block, so the loop goes on from where it stopped; an interrupted
    // call is repeated.
    while (length > 0) {
        const ssize_t written = ::write(m_fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            m_failed = true;
            m_errno = errno;
            return;
        }
        m_writtenBytes += quint64(written);
        bytes += written;
        length -= size_t(written);
    }
}

} // namespace dixo
