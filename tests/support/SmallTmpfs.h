/*
 * Mounts a tmpfs over a temporary directory for as long as the object lives.
 */
#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sys/mount.h>

namespace dixo::test {

// A real, small file system that fills up (needs root); unmounted again however the test ends.
class SmallTmpfs
{
public:
    explicit SmallTmpfs(const QString &options)
    {
        if (!m_dir.isValid())
            return;
        // `options` goes to the kernel as tmpfs mount data, such as "size=1m". When mounting
        // fails, path() still names the plain directory, so check isMounted() first.
        m_mounted = ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                            options.toLatin1().constData())
                    == 0;
    }
    ~SmallTmpfs()
    {
        // Runs before m_dir removes the directory; MNT_DETACH works even while files are open.
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;

    bool isMounted() const { return m_mounted; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

} // namespace dixo::test
