/*
 * Checks that stored values survive a set, read and remove cycle with a regular settings file, and
 * that a FIFO in its place is left alone. Both tests work on the same path and key, and each first
 * deletes whatever file is there.
 */
#include "common/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

using namespace dixo;

class UserDefaultsTest : public QObject
{
    Q_OBJECT

    static QString settingsPath()
    {
        // Has to be the path UserDefaults itself opens; otherwise the FIFO below would sit where
        // nothing looks at it.
        return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
            .filePath(QStringLiteral("dixo/dixo.conf"));
    }

private Q_SLOTS:
    void regularFileKeepsValues()
    {
        QFile::remove(settingsPath());
        QVERIFY(UserDefaults::setString(QStringLiteral("dixo_email"), QStringLiteral("ana@example.com")));
        QCOMPARE(UserDefaults::string(QStringLiteral("dixo_email")), QStringLiteral("ana@example.com"));
        UserDefaults::remove(QStringLiteral("dixo_email"));
        QVERIFY(!UserDefaults::string(QStringLiteral("dixo_email")));
    }

    // A FIFO at the settings path (anyone who can write there could plant one) must not hang
    // reads or writes; the values then live for this run only.
    void fifoIsNotOpened()
    {
        const QString path = settingsPath();
        QFile::remove(path);
        // mkfifo() does not create parent directories, and the config folder may not exist yet.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

        QVERIFY(!UserDefaults::string(QStringLiteral("dixo_email")));
        // False means the value was not stored on disk, yet the next read still returns it from
        // memory.
        QVERIFY(!UserDefaults::setString(QStringLiteral("dixo_email"), QStringLiteral("ana@example.com")));
        QCOMPARE(UserDefaults::string(QStringLiteral("dixo_email")), QStringLiteral("ana@example.com"));
        struct stat st {};
        // lstat() looks at the path itself. It must still be a FIFO, so saving may not have
        // replaced it with a regular file either.
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
        QFile::remove(path);
    }
};

QTEST_GUILESS_MAIN(UserDefaultsTest)
#include "UserDefaultsTest.moc"
