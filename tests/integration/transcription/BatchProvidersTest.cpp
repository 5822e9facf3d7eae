/*
 * Runs the two batch transcription providers against a scripted local service and checks the bytes
 * they send and the text or error they hand back. Many tests run for both providers through a
 * bool: make() builds the provider and pathFor() names the path where its answer must be scripted
 * beforehand. run() turns the transcribe task into an outcome holding a value or an error, and the
 * service's recorded requests then show what went over the wire. The fixture is set up and signed
 * in before each test function and data row, while the temporary directory is shared by them all.
 */
#include "common/Error.h"
#include "service/AuthError.h"
#include "support/Json.h"
#include "support/ServiceFixture.h"
#include "support/TaskRunner.h"
#include "transcription/MistralProvider.h"
#include "transcription/ServerProvider.h"
#include "transcription/TranscriptionError.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using namespace dixo;
using namespace dixo::test;

namespace {

// The parts of a multipart body, split on its boundary, as a reader of the format sees them.
struct Part
{
    // The lines before the blank line, joined by CRLF and without the CRLF of the last one.
    QByteArray headers;
    QByteArray content;
};

// Walks from delimiter to delimiter and cuts each chunk at its first blank line. Returns an empty
// list if the opening or closing delimiter is not exactly in place. With boundary b and body
// "--b\r\nH: 1\r\n\r\nx\r\n--b--\r\n", pos starts at 5 and the next delimiter is found at 14,
// which gives headers "H: 1" and content "x".
QList<Part> parseMultipart(const QByteArray &body, const QByteArray &boundary)
{
    QList<Part> parts;
    const QByteArray delimiter = "--" + boundary;
    if (!body.startsWith(delimiter + "\r\n") || !body.endsWith(delimiter + "--\r\n"))
        return parts;
    qsizetype pos = delimiter.size() + 2;
    while (true) {
        // The CRLF before a delimiter belongs to the delimiter, so it is searched for as one
        // string and never ends up in the content.
        const qsizetype next = body.indexOf("\r\n" + delimiter, pos);
        if (next < 0)
            break;
        const QByteArray chunk = body.mid(pos, next - pos);
        const qsizetype split = chunk.indexOf("\r\n\r\n");
        parts.append({chunk.left(split), chunk.mid(split + 4)});
        pos = next + 2 + delimiter.size();
        // Two dashes after the delimiter mark the end of the body; otherwise a CRLF follows, and
        // the two bytes are skipped to reach the next part.
        if (body.mid(pos, 2) == "--")
            break;
        pos += 2;
    }
    return parts;
}

// Yields an empty array for another content type, so a request that is not multipart fails the
// checks made on its boundary.
QByteArray boundaryOf(const RecordedRequest &request)
{
    const QByteArray type = request.header("Content-Type");
    const QByteArray prefix = "multipart/form-data; boundary=";
    return type.startsWith(prefix) ? type.mid(prefix.size()) : QByteArray();
}

} // namespace

class BatchProvidersTest : public QObject
{
    Q_OBJECT

    ServiceFixture f;
    // Lives as long as the test object, so files written by one data row are still there for the
    // next.
    QTemporaryDir m_dir;
    QString m_wav;
    QByteArray m_audio;

    // Replaces a file of the same name. The QFile is closed as the function returns, so the bytes
    // are on disk before a provider reads them.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }

    // Call it only after init(): the server provider is given the fixture's auth object, and the
    // Mistral one an address on the fixture's service in place of the public one.
    std::unique_ptr<TranscriptionProvider> make(bool server)
    {
        if (server)
            return std::make_unique<ServerProvider>(*f.auth);
        QUrl endpoint = f.service->url();
        endpoint.setPath(QStringLiteral("/v1/audio/transcriptions"));
        return std::make_unique<MistralProvider>(QStringLiteral("canary-mistral-key"),
                                                 QStringLiteral("voxtral-mini-latest"), endpoint);
    }

    // Must agree with the path set in make() for Mistral, or the scripted answer would wait on a
    // path that is not asked for.
    static QString pathFor(bool server)
    {
        return server ? QStringLiteral("/api/transcribe") : QStringLiteral("/v1/audio/transcriptions");
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and again before each data row, so every row
    // begins signed in and with a fresh copy of the recording.
    void init()
    {
        f.setUp();
        f.signIn();
        // Bytes of every value, CR and LF among them, to show the file goes through untouched.
        m_audio.clear();
        // 3000 bytes are eleven full runs of 0 to 255 and 184 bytes more. The array is cleared
        // first because it would otherwise grow with each row.
        for (int i = 0; i < 3000; ++i)
            m_audio.append(char(i % 256));
        m_wav = writeFile(QStringLiteral("dixo_recording.wav"), m_audio);
    }
    void cleanup() { f.tearDown(); }

    void serverBodyLayout()
    {
        f.service->setDefault(QStringLiteral("/api/transcribe"), ScriptedAnswer::json(200, J("{'text':' hola '}")));
        const auto outcome = run(make(true)->transcribe(m_wav));
        QCOMPARE(outcome.value, QStringLiteral(" hola "));   // returned untrimmed

        // value(0) gives an empty request if none arrived, so the comparisons below fail instead
        // of reading out of range.
        const RecordedRequest request = f.service->requests(QStringLiteral("/api/transcribe")).value(0);
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer access-1"));
        const QByteArray boundary = boundaryOf(request);
        QVERIFY(QRegularExpression(QStringLiteral("^Boundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(QString::fromLatin1(boundary)).hasMatch());
        // The 196 bytes around the audio, with a 45-character boundary: 49 for the opening
        // delimiter line, 67 for the disposition line, 27 for the type line with its blank line,
        // and 53 for the closing delimiter with the CRLF before it.
        QCOMPARE(request.body.size(), m_audio.size() + 196);

        QByteArray expected = "--" + boundary + "\r\n"
                              "Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
                              "Content-Type: audio/wav\r\n\r\n" + m_audio + "\r\n--" + boundary + "--\r\n";
        QCOMPARE(request.body, expected);
    }

    // The order counts here: the model field comes first and has no content type, then the file.
    // The key must reach the header but not the log.
    void mistralBodyLayout()
    {
        f.service->setDefault(pathFor(false), ScriptedAnswer::json(200, J("{'text':'hola','usage':{}}")));
        QCOMPARE(run(make(false)->transcribe(m_wav)).value, QStringLiteral("hola"));

        const RecordedRequest request = f.service->requests(pathFor(false)).value(0);
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer canary-mistral-key"));
        const QList<Part> parts = parseMultipart(request.body, boundaryOf(request));
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[0].headers, QByteArray("Content-Disposition: form-data; name=\"model\""));
        QCOMPARE(parts[0].content, QByteArray("voxtral-mini-latest"));
        QCOMPARE(parts[1].headers, QByteArray("Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
                                              "Content-Type: audio/wav"));
        QCOMPARE(parts[1].content, m_audio);
        QVERIFY(!LogFile::contents().contains(QStringLiteral("canary-mistral-key")));
    }

    void freshBoundaryPerCall()
    {
        f.service->setDefault(QStringLiteral("/api/transcribe"), ScriptedAnswer::json(200, J("{'text':'a'}")));
        // One provider makes both calls, so a boundary chosen once in its constructor would fail
        // the test.
        auto provider = make(true);
        run(provider->transcribe(m_wav));
        run(provider->transcribe(m_wav));
        const auto requests = f.service->requests(QStringLiteral("/api/transcribe"));
        QCOMPARE(requests.size(), 2);
        QVERIFY(boundaryOf(requests[0]) != boundaryOf(requests[1]));
    }

    void answers_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // An empty text is a valid result, so success and failure are told apart by null and not
        // by emptiness: "" makes an empty QString that is not null, QString() a null one.
        QTest::addColumn<QString>("result");        // null: an error is expected
        QTest::addColumn<QString>("description");

        for (bool server : {true, false}) {
            const char *who = server ? "server" : "mistral";
            auto row = [&](const char *name) -> QTestData & { return QTest::addRow("%s: %s", who, name); };
            row("empty text") << server << 200 << J("{'text':''}") << "" << QString();
            row("201 is an error") << server << 201 << J("{'text':'x'}") << QString() << "Error HTTP 201: {\"text\":\"x\"}";
            // An empty body leaves nothing after the colon, while a body that is not UTF-8 is
            // replaced by "sin detalle".
            row("204 is an error") << server << 204 << QByteArray() << QString() << "Error HTTP 204: ";
            row("500 text") << server << 500 << QByteArray("modelo caído") << QString() << "Error HTTP 500: modelo caído";
            row("500 not UTF-8") << server << 500 << QByteArray("\xff\xfe\xfd") << QString() << "Error HTTP 500: sin detalle";
            row("no text") << server << 200 << J("{'transcript':'x'}") << QString() << "No se pudo interpretar la respuesta.";
            // A number is not converted to text; only a JSON string counts.
            row("text a number") << server << 200 << J("{'text':12}") << QString() << "No se pudo interpretar la respuesta.";
            row("truncated JSON") << server << 200 << QByteArray("{\"text\":\"ho") << QString() << "No se pudo interpretar la respuesta.";
            row("array") << server << 200 << J("['text']") << QString() << "No se pudo interpretar la respuesta.";
            // A proxy's 10 MB error page with terminal controls: one short, clean line.
            row("huge HTML error page") << server << 502
                << (QByteArray("<html>\r\n<h1>Bad\x1b[2J Gateway\xe2\x80\xae</h1>\n") + QByteArray(10 * 1024 * 1024, 'x'))
                << QString() << QString(QStringLiteral("Error HTTP 502: <html> <h1>Bad[2J Gateway</h1> ") + QString(299 - 31, u'x') + u'…');
        }
    }

    void answers()
    {
        QFETCH(bool, server);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, result);
        QFETCH(QString, description);

        f.service->setDefault(pathFor(server), ScriptedAnswer::json(status, body));
        const auto outcome = run(make(server)->transcribe(m_wav));
        if (result.isNull()) {
            QVERIFY(outcome.threw<TranscriptionError>());
            QCOMPARE(*outcome.error, description);
        } else {
            QCOMPARE(outcome.value, result);
        }
    }

    // The file does not exist either, so the AuthError shows that the session is checked before
    // the file is opened. The request list is read without a path and so covers the whole service.
    void serverNeedsTokenBeforeAnything()
    {
        f.auth->logout();
        const auto outcome = run(make(true)->transcribe(m_dir.filePath(QStringLiteral("missing.wav"))));
        QVERIFY(outcome.threw<AuthError>());
        QCOMPARE(*outcome.error, QStringLiteral("No has iniciado sesión."));
        QVERIFY(f.service->requests().isEmpty());
    }

    void fileProblems_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");   // empty: "No hay datos de audio."
        for (bool server : {true, false}) {
            const char *who = server ? "server" : "mistral";
            QTest::addRow("%s: empty file", who) << server << "empty" << QString();
            QTest::addRow("%s: missing file", who) << server << "missing" << "no existe";
            // Opening a FIFO for reading normally waits until a writer appears, so the kind of
            // file has to be found out without such a wait.
            QTest::addRow("%s: FIFO without a writer", who) << server << "fifo" << "no es un archivo normal";
            // Reading this device never reaches an end, so a read until end of file would not
            // return.
            QTest::addRow("%s: endless device", who) << server << "device" << "no es un archivo normal";
            QTest::addRow("%s: 3 GB sparse file", who) << server << "sparse" << "demasiado grande";
        }
    }

    // None of these may block, read the file whole or send anything.
    void fileProblems()
    {
        QFETCH(bool, server);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        // The provider is part of the name because the directory is shared: mkfifo fails on a path
        // that exists, and the second FIFO row would find the first one's. For "missing" no branch
        // below creates anything.
        const QString name = kind + (server ? QStringLiteral("-server.wav") : QStringLiteral("-mistral.wav"));
        QString path = m_dir.filePath(name);
        if (kind == u"empty") {
            writeFile(name, {});
        } else if (kind == u"fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == u"device") {
            path = QStringLiteral("/dev/zero");
        } else if (kind == u"sparse") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Resizing sets the length without writing data. The qint64 keeps the product,
            // 3221225472, from overflowing a 32-bit int.
            QVERIFY(file.resize(qint64(3) * 1024 * 1024 * 1024));
        }
        const auto outcome = run(make(server)->transcribe(path));
        // An empty file is reported as a transcription error with a fixed text, the other cases as
        // a FileError whose message only has to contain the given words.
        if (message.isEmpty()) {
            QVERIFY(outcome.threw<TranscriptionError>());
            QCOMPARE(*outcome.error, QStringLiteral("No hay datos de audio."));
        } else {
            QVERIFY(outcome.threw<FileError>());
            QVERIFY2(outcome.error->contains(message), qPrintable(*outcome.error));
        }
        QVERIFY(f.service->requests().isEmpty());
    }

    void mistralNonHttpAnswer()
    {
        f.service->setDefault(pathFor(false), ScriptedAnswer::with(ScriptedAnswer::Behaviour::NotHttp));
        const auto outcome = run(make(false)->transcribe(m_wav));
        // Qt reports bytes that are not HTTP either as a protocol failure or as no response.
        if (outcome.threw<TranscriptionError>())
            QCOMPARE(*outcome.error, QStringLiteral("Error HTTP 0: Respuesta inválida"));
        else
            QVERIFY(outcome.threw<TransportError>());
    }

    // The first answer is a 401, the refresh then hands out a new token, and the second attempt
    // succeeds with it. The bodies must be equal byte for byte, so the boundary stays the same
    // within a call although it changes between calls.
    void serverRetriesOnceAfter401()
    {
        f.service->enqueue(QStringLiteral("/api/transcribe"), ScriptedAnswer::json(401, {}));
        f.service->enqueue(QStringLiteral("/api/transcribe"), ScriptedAnswer::json(200, J("{'text':'otra vez'}")));
        f.service->setDefault(QStringLiteral("/api/auth/refresh"), ScriptedAnswer::json(200, J("{'accessToken':'access-2'}")));
        QCOMPARE(run(make(true)->transcribe(m_wav)).value, QStringLiteral("otra vez"));
        const auto attempts = f.service->requests(QStringLiteral("/api/transcribe"));
        QCOMPARE(attempts.size(), 2);
        QCOMPARE(attempts[1].body, attempts[0].body);
        QCOMPARE(attempts[1].header("Authorization"), QByteArray("Bearer access-2"));
    }
};

// Supplies main() with a QCoreApplication, so no display is needed. The moc file is included
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(BatchProvidersTest)
#include "BatchProvidersTest.moc"
