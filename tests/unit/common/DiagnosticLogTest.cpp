/*
 * Exercises the diagnostic log against a real file: its format, its permissions, and the kinds of
 * path it must refuse to write to. init() points DIXO_LOG_FILE at one path in a temporary
 * directory shared by all tests; each test then plants something there or leaves it empty, writes
 * through a LogChannel and inspects the result. Because the path is reused, a test that leaves
 * anything other than a removable file there has to clean up itself.
 */
#include "common/DiagnosticLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using dixo::DiagnosticLog;
using dixo::LogChannel;

class DiagnosticLogTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_path;

    // A missing or unreadable file and an empty one both come back as an empty array, so tests
    // that care about the difference also ask QFile::exists().
    QByteArray contents() const
    {
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void init()
    {
        m_path = m_dir.filePath(QStringLiteral("dixo.log"));
        QFile::remove(m_path);
        qputenv("DIXO_LOG_FILE", m_path.toLocal8Bit());
    }

    void defaultPathWithoutOverride()
    {
        // Only the path is queried, so nothing is written to the shared default location. init()
        // sets the variable again for the next test.
        qunsetenv("DIXO_LOG_FILE");
        QCOMPARE(DiagnosticLog::path(), QStringLiteral("/tmp/dixo.log"));
    }

    void createsPrivateFileAndAppendsWholeLines()
    {
        LogChannel log{QStringLiteral("AuthService")};
        log(QStringLiteral("Logged out"));
        log(QStringLiteral("Login successful for ñandú@example.com"));
        QCOMPARE(contents(), QByteArray("[AuthService] Logged out\n[AuthService] Login successful for ñandú@example.com\n"));

        struct stat st {};
        QCOMPARE(::stat(m_path.toLocal8Bit().constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
    }

    void writersThatNeverCreateTheFile()
    {
        // ifFileExists() appends to an existing log but never creates one; only the plain call
        // does. The same "closed" line is therefore dropped before "first" and kept after it.
        LogChannel log{QStringLiteral("PanelController")};
        log.ifFileExists(QStringLiteral("closed"));
        QVERIFY(!QFile::exists(m_path));
        QVERIFY(!DiagnosticLog::exists());

        log(QStringLiteral("first"));
        log.ifFileExists(QStringLiteral("closed"));
        QCOMPARE(contents(), QByteArray("[PanelController] first\n[PanelController] closed\n"));
    }

    void neverWritesThroughALink()
    {
        const QString target = m_dir.filePath(QStringLiteral("victim"));
        QFile victim(target);
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("precious\n");
        victim.close();
        // The log path is now a link to the victim file. An ordinary append would follow it and
        // change the contents.
        QVERIFY(QFile::link(target, m_path));

        LogChannel{QStringLiteral("AppDelegate")}(QStringLiteral("line"));
        QFile check(target);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("precious\n"));

        // A dangling link is not followed into a new file either.
        QFile::remove(target);
        // The link still exists but its target is gone. Opening it with plain O_CREAT would create
        // the target, which is what the check below rules out.
        LogChannel{QStringLiteral("AppDelegate")}(QStringLiteral("line"));
        QVERIFY(!QFile::exists(target));
    }

    void skipsWhatIsNotARegularFile()
    {
        QVERIFY(QDir().mkpath(m_path));
        LogChannel{QStringLiteral("AppDelegate")}(QStringLiteral("line"));
        QVERIFY(QFileInfo(m_path).isDir());
        // QFile::remove() in init() does not delete directories, so this one would still occupy
        // the log path in the next test.
        QDir().rmdir(m_path);
    }

    // A FIFO planted at the path, with and without a reader: no hang, nothing written to it.
    void skipsAFifoWithoutBlocking_data()
    {
        QTest::addColumn<bool>("withReader");
        QTest::newRow("no reader") << false;
        QTest::newRow("a reader") << true;
    }

    // Opening a FIFO for writing blocks until a reader appears, and a non-blocking open fails
    // without one. With a reader that open succeeds, so only a check of the file type keeps the
    // line out; hence both rows.
    void skipsAFifoWithoutBlocking()
    {
        QFETCH(bool, withReader);
        QFile::remove(m_path);
        QCOMPARE(::mkfifo(m_path.toLocal8Bit().constData(), 0600), 0);
        int reader = -1;
        if (withReader)
            reader = ::open(m_path.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
        LogChannel{QStringLiteral("AppDelegate")}(QStringLiteral("line"));
        if (reader >= 0) {
            char byte = 0;
            // With O_NONBLOCK, read() returns 0 when the FIFO is empty and no writer has it open.
            // A written line would return 1 here.
            QCOMPARE(::read(reader, &byte, 1), ssize_t(0));   // nothing was written
            ::close(reader);
        }
        QFile::remove(m_path);
    }

    void linesCarryNoControlsAndStayBounded()
    {
        LogChannel log{QStringLiteral("OpenRouter")};
        // ESC, the bidi override, the carriage return and NUL are dropped, while the newline
        // becomes a space. The harmless rest of the escape sequence, [31m, stays as text.
        log(QStringLiteral("a\x1b[31mb\u202Ec\nd\re") + QChar(0) + QStringLiteral("f"));
        log(QString(100000, u'x'));
        const QList<QByteArray> lines = contents().split('\n');
        QCOMPARE(lines.size(), 3);   // two lines and the empty rest
        QCOMPARE(lines[0], QByteArray("[OpenRouter] a[31mbc def"));
        // 100000 characters go in; the bound counts bytes and includes the channel prefix.
        QVERIFY2(lines[1].size() < 8100, QByteArray::number(lines[1].size()));
    }

    void skipsAFileOwnedBySomeoneElse()
    {
        // Only root can give a file away with chown, and only then can the test read the foreign
        // file back regardless of its mode.
        if (::geteuid() != 0)
            QSKIP("needs root to give the file to another user");
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(::chown(m_path.toLocal8Bit().constData(), 65534, 65534), 0);
        LogChannel{QStringLiteral("AppDelegate")}(QStringLiteral("line"));
        QCOMPARE(contents(), QByteArray());
    }

    void concurrentWritersNeverInterleave()
    {
        // Each line is 4017 bytes: a 16-byte prefix, 4000 characters and the newline. That stays
        // below the length limit, so lines must arrive uncut, and any mixing of two writers would
        // break the exact comparison below.
        const QString longMessage(4000, u'x');
        QList<QThread *> threads;
        for (int t = 0; t < 4; ++t) {
            threads << QThread::create([&] {
                LogChannel log{QStringLiteral("AudioRecorder")};
                for (int i = 0; i < 50; ++i)
                    log(longMessage);
            });
            threads.last()->start();
        }
        // All writers must finish before the file is read and before longMessage, which they
        // capture by reference, goes away. Deleting a QThread that is still running is fatal.
        for (QThread *thread : threads) {
            thread->wait();
            delete thread;
        }
        const QList<QByteArray> lines = contents().split('\n');
        QCOMPARE(lines.size(), 201);   // 200 lines and the empty rest after the last newline
        for (qsizetype i = 0; i < 200; ++i)
            QCOMPARE(lines.at(i), QByteArray("[AudioRecorder] ") + longMessage.toLatin1());
    }
};

QTEST_GUILESS_MAIN(DiagnosticLogTest)
#include "DiagnosticLogTest.moc"
