#pragma once

#include "platform/AudioCapture.h"

#include <QString>

#include <memory>
#include <vector>

namespace dixo {

// A RIFF/WAVE file of 32-bit IEEE float samples with the canonical 44-byte header. The header
// is rewritten each time buffered samples reach the disk, so at any moment the file reads as a
// valid WAV of what it holds; a file with no samples is exactly 44 bytes long. After a write
// failure (a full disk) the file is cut back to whole frames and the header matches it.
class WavWriter
{
public:
    static constexpr qint64 kHeaderSize = 44;

    // Creates the file exclusively: an existing file or a link at `path` makes it fail rather than
    // be followed. Mode 0600. Throws FileError with a Spanish description.
    static std::unique_ptr<WavWriter> create(const QString &path, const AudioFormat &format);

    ~WavWriter();   // finishes the file

    WavWriter(const WavWriter &) = delete;
    WavWriter &operator=(const WavWriter &) = delete;

    // Appends the buffer's frames, which must be in the file's format. Write failures are
    // remembered, not thrown: see failed().
    void append(const AudioBuffer &buffer);
    // Writes out the buffered samples and the header with the current sizes.
    void updateHeader();
    void finish();

    const AudioFormat &format() const { return m_format; }
    // Sample bytes that reached the file.
    quint64 dataBytes() const { return m_writtenBytes; }
    bool failed() const { return m_failed; }
    // errno of the failed write; 0 while nothing failed.
    int failureCode() const { return m_errno; }

private:
    WavWriter(int fd, const AudioFormat &format);
    void writeOut(const char *bytes, size_t length);
    void flushBuffer();
    void writeHeader();

    int m_fd = -1;
    AudioFormat m_format;
    std::vector<char> m_buffer;
    size_t m_used = 0;
    quint64 m_acceptedBytes = 0;   // appended so far, buffered or written
    quint64 m_writtenBytes = 0;    // on disk after the header
    bool m_failed = false;
    int m_errno = 0;
};

} // namespace dixo
