#pragma once

#include <QString>

#include <memory>

namespace dixo {

// A regular file opened for reading, with its size taken at open time. Opening never blocks
// (a FIFO or a device at the path is refused, not waited on), and reads go through the one
// descriptor, so the file checked is the file read even when the path is replaced later.
// Reads are positional and may come from any thread.
class RegularFile
{
public:
    // Throws FileError (Spanish) when the path is missing, unreadable or not a regular file,
    // or when the file is larger than `maxBytes`.
    static std::shared_ptr<const RegularFile> open(const QString &path, qint64 maxBytes);

    ~RegularFile();
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;

    const QString &path() const { return m_path; }
    qint64 size() const { return m_size; }

    // Up to `length` bytes at `offset`; fewer only at the end of the file, -1 on a read error.
    qint64 readAt(qint64 offset, char *data, qint64 length) const;

private:
    RegularFile(QString path, int fd, qint64 size) : m_path(std::move(path)), m_fd(fd), m_size(size) {}

    QString m_path;
    int m_fd;
    qint64 m_size;
};

} // namespace dixo
