/*
 * Checks the bytes of a multipart/form-data body that embeds a recording, and the refusal of paths
 * that must not be uploaded. Each test writes its input into a temporary directory, opens it with
 * a size limit, hands the result to a body, and compares the declared size, the whole-buffer form
 * and the streamed form with each other or with a literal layout. The last test leaves the body
 * out and opens unsuitable paths directly, expecting an exception with a given message.
 */
#include "common/Error.h"
#include "common/RegularFile.h"
#include "transcription/MultipartBody.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace dixo;

// The body is streamed from the file: what a reader yields must be byte for byte the layout
// a whole-buffer body would have, at any read size and after a rewind.
class MultipartBodyTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // A second call with the same name replaces the earlier content. Failure aborts the whole run
    // with qFatal, because QVERIFY needs a function that returns nothing. The QFile closes as the
    // function returns, so the bytes are on disk before the caller opens the path.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(path));
        file.write(bytes);
        return path;
    }

    // Values run from 0 to 250 and repeat. Since 251 is prime, the pattern never lines up with
    // power-of-two buffers: the byte at 65536 is 25, not 0, so a block that is repeated or skipped
    // shows up in a comparison.
    static QByteArray everyByte(int length)
    {
        QByteArray bytes;
        for (int i = 0; i < length; ++i)
            bytes.append(char(i % 251));
        return bytes;
    }

private Q_SLOTS:
    void layoutWithFieldAndRecording()
    {
        const QByteArray audio = everyByte(70000);
        MultipartBody body(QStringLiteral("Boundary-X"));
        body.addField(QStringLiteral("model"), QStringLiteral("voxtral-mini-latest"));
        body.addRecording(RegularFile::open(writeFile(QStringLiteral("a.wav"), audio), 1 << 20));

        const QByteArray expected = "--Boundary-X\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\n"
                                    "voxtral-mini-latest\r\n"
                                    "--Boundary-X\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
                                    "Content-Type: audio/wav\r\n\r\n" + audio + "\r\n--Boundary-X--\r\n";
        QCOMPARE(body.size(), expected.size());
        QCOMPARE(body.toByteArray(), expected);
        QCOMPARE(body.contentType(), QByteArray("multipart/form-data; boundary=Boundary-X"));
    }

    void serverBodyIsFileSizePlus196()
    {
        MultipartBody body;
        QCOMPARE(body.boundary().size(), 45);
        body.addRecording(RegularFile::open(writeFile(QStringLiteral("b.wav"), everyByte(1234)), 1 << 20));
        QCOMPARE(body.size(), 1234 + 196);
    }

    void readsInAnyChunkSizeAndRewinds_data()
    {
        QTest::addColumn<int>("chunk");
        QTest::newRow("1 byte") << 1;
        QTest::newRow("7 bytes") << 7;
        QTest::newRow("64 KiB") << 65536;
    }

    void readsInAnyChunkSizeAndRewinds()
    {
        QFETCH(int, chunk);
        MultipartBody body;
        // The ñ takes two bytes in UTF-8, so a size counted in characters would fall one short of
        // the real body.
        body.addField(QStringLiteral("a"), QStringLiteral("ñ"));
        body.addRecording(RegularFile::open(writeFile(QStringLiteral("c.wav"), everyByte(100001)), 1 << 20));
        const QByteArray whole = body.toByteArray();
        QCOMPARE(whole.size(), body.size());

        auto reader = body.open();
        QByteArray collected;
        QByteArray buffer(chunk, '\0');
        qint64 n = 0;
        while ((n = reader->read(buffer.data(), chunk)) > 0)
            collected.append(buffer.constData(), n);
        QCOMPARE(collected, whole);
        QVERIFY(reader->atEnd());

        QVERIFY(reader->seek(10));
        QCOMPARE(reader->read(5), whole.mid(10, 5));
        QVERIFY(reader->reset());
        QCOMPARE(reader->readAll(), whole);
    }

    void fileThatShrankFailsTheRead()
    {
        const QString path = writeFile(QStringLiteral("d.wav"), everyByte(5000));
        MultipartBody body;
        body.addRecording(RegularFile::open(path, 1 << 20));
        // The file shrinks after it was opened, so the declared size can no longer be met. The
        // read must fail as a whole, even though the leading boundary and headers could still be
        // delivered.
        QVERIFY(::truncate(QFile::encodeName(path).constData(), 100) == 0);
        auto reader = body.open();
        QByteArray buffer(int(body.size()), '\0');
        QCOMPARE(reader->read(buffer.data(), buffer.size()), qint64(-1));
        QVERIFY(reader->errorString().contains(QStringLiteral("cambió")));
    }

    void onlyRegularFilesWithinTheLimit_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << "missing" << "no existe";
        QTest::newRow("directory") << "directory" << "no es un archivo normal";
        // Opening a FIFO for reading normally blocks until a writer appears, so an ordinary open
        // would hang here instead of failing.
        QTest::newRow("FIFO, no writer") << "fifo" << "no es un archivo normal";
        QTest::newRow("character device") << "device" << "no es un archivo normal";
        QTest::newRow("over the limit") << "large" << "demasiado grande";
        // 3 GiB is 3221225472, beyond a signed 32-bit integer. A size narrowed to 32 bits would
        // turn negative and slip under the limit.
        QTest::newRow("sparse, over the limit") << "sparse" << "demasiado grande";
    }

    void onlyRegularFilesWithinTheLimit()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QString path = m_dir.filePath(kind);
        if (kind == u"directory") {
            QVERIFY(QDir(m_dir.path()).mkpath(kind));
        } else if (kind == u"fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == u"device") {
            path = QStringLiteral("/dev/zero");
        } else if (kind == u"large") {
            writeFile(kind, QByteArray(2049, 'x'));
        } else if (kind == u"sparse") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(qint64(3) * 1024 * 1024 * 1024));   // no blocks written
        }
        try {
            RegularFile::open(path, 2048);
            QFAIL("opened");
        } catch (const FileError &error) {
            QVERIFY2(error.description().contains(message), qPrintable(error.description()));
        }
    }
};

QTEST_GUILESS_MAIN(MultipartBodyTest)
#include "MultipartBodyTest.moc"
