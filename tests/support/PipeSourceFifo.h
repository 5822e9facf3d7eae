#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace dixo::test {

// Writes float samples into the FIFO of a PulseAudio pipe source, the tests' microphone. A
// source that does not read (suspended, or not the one being recorded) would block a writer
// forever: this gives up after a few seconds and says so. Ignore SIGPIPE in the test.
inline bool writeToFifo(const QString &fifo, const std::vector<float> &samples)
{
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const char *bytes = reinterpret_cast<const char *>(samples.data());
    size_t left = samples.size() * sizeof(float);
    QElapsedTimer clock;
    clock.start();
    while (left > 0 && clock.elapsed() < 5000) {
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        const ssize_t written = ::write(fd, bytes, left);
        if (written < 0 && errno != EAGAIN && errno != EINTR)
            break;
        if (written > 0) {
            bytes += written;
            left -= size_t(written);
        }
    }
    ::close(fd);
    return left == 0;
}

} // namespace dixo::test
