#include "common/DiagnosticLog.h"

#include "common/OutsideText.h"

#include <QByteArray>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dixo {

namespace {

constexpr auto kDefaultPath = "/tmp/dixo.log";
constexpr qsizetype kMaxMessageChars = 8000;

// The path is predictable and usually in a shared directory: never follow a link planted
// there, never create a file anyone else can read, never write into someone else's file.
int openForAppend(const QByteArray &path, DiagnosticLog::Creation creation)
{
    // O_NONBLOCK: a FIFO planted at the path must not hang the writer (it is then refused below).
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(path.constData(), flags);
    if (fd < 0 && errno == ENOENT && creation == DiagnosticLog::Creation::CreateIfMissing) {
        fd = ::open(path.constData(), flags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
        // Another writer created it first: append to theirs.
        if (fd < 0 && errno == EEXIST)
            fd = ::open(path.constData(), flags);
    }
    if (fd < 0)
        return -1;

    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += n;
        left -= n;
    }
}

} // namespace

QString DiagnosticLog::path()
{
    const QByteArray fromEnv = qgetenv("DIXO_LOG_FILE");
    return fromEnv.isEmpty() ? QString::fromLatin1(kDefaultPath) : QString::fromLocal8Bit(fromEnv);
}

bool DiagnosticLog::exists()
{
    struct stat st {};
    return ::lstat(path().toLocal8Bit().constData(), &st) == 0;
}

void DiagnosticLog::append(const QString &component, const QString &message, Creation creation)
{
    const int fd = openForAppend(path().toLocal8Bit(), creation);
    if (fd < 0)
        return;
    // One write() per line so concurrent writers (capture thread, main thread) never interleave.
    // A message may carry outside text: one line, no terminal controls, bounded.
    const QByteArray line = QByteArray("[") + component.toUtf8() + "] "
                            + OutsideText::logLine(message, kMaxMessageChars).toUtf8() + '\n';
    writeAll(fd, line);
    ::close(fd);
}

} // namespace dixo
