#pragma once

#include "platform/AudioCapture.h"

#include <QString>

#include <memory>
#include <vector>

namespace dixo {

// A RIFF/WAVE file of 32-bit IEEE float samples with the canonical 44-byte header. The sizes in
// the header are written when the file is finished (or on updateHeader), so a file with no
// samples is exactly 44 bytes long.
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

    // Appends the buffer's frames. Write failures are remembered, not thrown: the capture goes on.
    void append(const AudioBuffer &buffer);
    // Writes out the buffered samples and the header with the current sizes.
    void updateHeader();
    void finish();

    quint64 dataBytes() const { return m_dataBytes; }
    bool failed() const { return m_failed; }

private:
    WavWriter(int fd, const AudioFormat &format);
    void writeOut(const char *bytes, size_t length);
    void flushBuffer();

    int m_fd = -1;
    AudioFormat m_format;
    std::vector<char> m_buffer;
    size_t m_used = 0;
    quint64 m_dataBytes = 0;
    bool m_failed = false;
};

} // namespace dixo
