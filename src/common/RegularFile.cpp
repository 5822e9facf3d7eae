/*
 * Opens a file for reading at any offset, after checking that it is a regular file within a size
 * limit. The object owns the descriptor and closes it when the last shared pointer goes. Failures
 * in open are thrown as FileError, while readAt reports them by return value.
 */
#include "common/RegularFile.h"

#include "common/Error.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dixo {

namespace {

QString reason(int error)
{
    switch (error) {
    case ENOENT:
        return QStringLiteral("no existe");
    case EACCES:
    case EPERM:
        return QStringLiteral("sin permiso de lectura");
    case EISDIR:
        return QStringLiteral("es una carpeta");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// Whole megabytes, rounded down.
QString megabytes(qint64 bytes)
{
    return QString::number(bytes / (1024 * 1024));
}

} // namespace

std::shared_ptr<const RegularFile> RegularFile::open(const QString &path, qint64 maxBytes)
{
    const QByteArray encoded = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Saved first, because building the message could change errno.
        const int error = errno;
        throw FileError(path, QStringLiteral("No se pudo leer el archivo %1: %2.").arg(path, reason(error)));
    }
    struct stat st {};
    // Checks the open descriptor, not the path, so the answer holds for this file even if the path
    // is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileError(path, QStringLiteral("%1 no es un archivo normal.").arg(path));
    }
    if (st.st_size > maxBytes) {
        ::close(fd);
        throw FileError(path, QStringLiteral("El archivo %1 es demasiado grande (%2 MB; máximo %3 MB).")
                                  .arg(path, megabytes(st.st_size), megabytes(maxBytes)));
    }
    // Back to blocking reads: a regular file never waits, and a short read then means the end.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::shared_ptr<const RegularFile>(new RegularFile(path, fd, st.st_size));
}

RegularFile::~RegularFile()
{
    ::close(m_fd);
}

// pread leaves the file position alone, so reads at different offsets do not disturb each other.
// Fewer bytes than asked means the end was reached; an error gives -1 even after some bytes were
// read.
qint64 RegularFile::readAt(qint64 offset, char *data, qint64 length) const
{
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pread(m_fd, data + done, static_cast<size_t>(length - done), offset + done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

} // namespace dixo
