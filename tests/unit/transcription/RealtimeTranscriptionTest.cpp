/*
 * Drives the realtime transcription service against a local WebSocket endpoint and checks what
 * crosses the wire, what reaches the log and what reaches the owner's callback. Audio goes in from
 * a separate thread, is converted to 16 kHz 16-bit samples and leaves in binary messages; JSON
 * messages come back and grow a text that is reported on the main thread. Expected audio comes
 * from a second converter fed the same samples. Most waiting is done by polling the log or the
 * endpoint's record of sessions, so the exact log wording is part of what is tested.
 */
#include "service/AuthService.h"
#include "support/FakeSecureStore.h"
#include "support/LogFile.h"
#include "support/TestRealtimeEndpoint.h"
#include "support/TestService.h"
#include "transcription/AudioStreamConverter.h"
#include "transcription/RealtimeTranscriptionService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <thread>

using namespace dixo;
using dixo::test::TestRealtimeEndpoint;

namespace {

using Messages = QList<QPair<bool, QByteArray>>;

// The characters +, /, =, & and the dot are deliberate: & would split a query string and + is read
// as a space by many decoders, so the token survives only if it is properly escaped.
const QString kToken = QStringLiteral("eyJhbGciOi.J9-abc_DEF+g/h=&x");

// Capture buffers: distinct ramps, so a stream out of order or with a gap compares unequal.
std::vector<float> ramp(quint32 frames, quint32 offset)
{
    std::vector<float> samples(frames);
    // Values climb from -0.4 to 0.398 and start over every 400 samples. As 1024 is not a multiple
    // of 400, successive buffers differ: the second one begins at 1024 % 400 = 224, which gives
    // 0.048.
    for (quint32 i = 0; i < frames; ++i)
        samples[i] = float((offset + i) % 400) / 500.0f - 0.4f;
    return samples;
}

QString logText(const QString &line)
{
    return QStringLiteral("[RealtimeTranscription] ") + line;
}

// Hands a buffer over from a thread of its own, as the capture thread does.
void feedFromCaptureThread(RealtimeTranscriptionService &service, const std::vector<float> &samples, double rate)
{
    const AudioBuffer buffer{AudioFormat{rate, 1}, samples.data(), quint32(samples.size())};
    std::thread capture([&service, &buffer] { service.sendAudioChunk(buffer); });
    // The buffer only points at the caller's samples, so the thread must finish before they go out
    // of scope. Joining also keeps successive calls in order and never overlapping.
    capture.join();
}

} // namespace

class RealtimeTranscriptionTest : public QObject
{
    Q_OBJECT

private:
    // Later objects are built on references to earlier ones: the endpoint on the server, the auth
    // service on the store, the transcription service on the auth service. Declaring them in this
    // order makes implicit destruction run from the dependent back to what it depends on.
    std::unique_ptr<test::TestService> m_server;
    std::unique_ptr<TestRealtimeEndpoint> m_endpoint;
    std::unique_ptr<test::FakeSecureStore> m_store;
    std::unique_ptr<AuthService> m_auth;
    std::unique_ptr<RealtimeTranscriptionService> m_service;
    QStringList m_updates;
    // Position in the endless ramp. Tests that compare with a reference converter must build their
    // samples from this value before calling feed, which advances it.
    quint32 m_framesFed = 0;

    void feed(double rate, quint32 frames)
    {
        feedFromCaptureThread(*m_service, ramp(frames, m_framesFed), rate);
        m_framesFed += frames;
    }

    // Waits for both ends: the endpoint must list the session and the client must have logged the
    // connection. It expects exactly one session, so it suits only the first start of a test.
    void startAndConnect()
    {
        m_service->start();
        QTRY_COMPARE(m_endpoint->sessions().size(), 1);
        QTRY_VERIFY(test::LogFile::lines().contains(logText(QStringLiteral("WebSocket connected"))));
    }

    // Messages are handled in order: once the last one is logged, the earlier ones are done,
    // and their updates are already posted to this thread.
    void sendAndSettle(const Messages &messages)
    {
        for (const auto &[binary, bytes] : messages) {
            if (binary)
                m_endpoint->sendBinary(bytes);
            else
                m_endpoint->sendText(bytes);
        }
        // An error message serves as the marker because it leaves a log line but changes neither
        // the text nor the updates under test.
        m_endpoint->sendText(R"({"type":"error","message":"sentinel"})");
        QTRY_VERIFY(test::LogFile::lines().contains(logText(QStringLiteral("Server error: sentinel"))));
        // Runs the updates queued for this thread, so a caller may check m_updates directly
        // afterwards.
        QCoreApplication::processEvents();
    }

    // Drops the marker line of sendAndSettle, so tests can compare the log with an exact list
    // whether or not they used that helper.
    QStringList realtimeLog() const
    {
        QStringList lines = test::LogFile::lines().filter(QStringLiteral("[RealtimeTranscription] "));
        lines.removeAll(logText(QStringLiteral("Server error: sentinel")));
        return lines;
    }

private Q_SLOTS:
    // The log is emptied first because tests count its lines. The service address must be in the
    // environment before a session starts, and the token in the store, or start() would give up
    // without connecting.
    void init()
    {
        test::LogFile::clear();
        m_server = std::make_unique<test::TestService>();
        m_endpoint = std::make_unique<TestRealtimeEndpoint>(*m_server);
        qputenv("DIXO_SERVICE_URL", m_server->url().toString().toUtf8());
        m_store = std::make_unique<test::FakeSecureStore>();
        m_store->write(AuthService::accessTokenKey, kToken);
        m_auth = std::make_unique<AuthService>(*m_store);
        m_service = std::make_unique<RealtimeTranscriptionService>(*m_auth);
        m_updates.clear();
        m_framesFed = 0;
        m_service->onTranscriptionUpdate = [this](const QString &text) {
            // Updates originate from messages received on the connection, yet must be delivered on
            // the main thread; m_updates has no lock and relies on that.
            QCOMPARE(QThread::currentThread(), QCoreApplication::instance()->thread());
            m_updates << text;
        };
    }
    // The service goes first, while the server it may still be connected to exists. The endpoint
    // was built on the server, so it has to go before it.
    void cleanup()
    {
        m_service.reset();
        m_endpoint.reset();
        m_server.reset();
    }

    void endpointAddress_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("url");
        QTest::newRow("http") << "http://127.0.0.1:8750" << "abc" << "ws://127.0.0.1:8750/api/transcribe/realtime?token=abc";
        // The base address keeps its path prefix and its trailing slash is not doubled, while
        // https turns into wss.
        QTest::newRow("https with prefix") << "https://dixo.example/svc/" << "a.b-c_d"
                                           << "wss://dixo.example/svc/api/transcribe/realtime?token=a.b-c_d";
        // Unescaped, & would end the token parameter, # would start a fragment, and + could arrive
        // as a space.
        QTest::newRow("query characters in the token") << "http://h" << "a&b+c#d"
                                                       << "ws://h/api/transcribe/realtime?token=a%26b%2Bc%23d";
    }
    void endpointAddress()
    {
        QFETCH(QString, base);
        QFETCH(QString, token);
        QFETCH(QString, url);
        const auto result = RealtimeTranscriptionService::realtimeUrl(QUrl(base), token);
        QVERIFY(result);
        QCOMPARE(result->toString(QUrl::FullyEncoded), url);
        QCOMPARE(QUrlQuery(*result).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded), token);
    }

    void withoutTokenNothingHappens()
    {
        m_store->remove(AuthService::accessTokenKey);
        m_service->start();
        QVERIFY(!m_service->isActive());
        feed(48000, 1024);
        m_service->stop();
        // stop() logs its line even when no session was started, while the buffer fed in between
        // leaves no trace.
        QCOMPARE(realtimeLog(), (QStringList{logText(QStringLiteral("No access token, cannot start realtime transcription")),
                                             logText(QStringLiteral("stop()"))}));
        QTest::qWait(50);   // a connection attempt would have reached the local server by now
        QVERIFY(m_endpoint->sessions().isEmpty());
    }

    void tokenTravelsInTheQueryAndNeverInTheLog()
    {
        startAndConnect();
        const QUrl request = m_endpoint->sessions().first().requestUrl;
        QCOMPARE(request.path(), QStringLiteral("/api/transcribe/realtime"));
        QCOMPARE(QUrlQuery(request).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded), kToken);
        m_service->stop();
        // Waiting for the disconnect lets the log checks below cover the session from start to
        // close.
        QTRY_VERIFY(m_endpoint->sessions().first().disconnected);
        QVERIFY(realtimeLog().contains(logText(QStringLiteral("start() — connecting to 127.0.0.1"))));
        const QString log = test::LogFile::contents();
        QVERIFY(!log.contains(kToken));
        // The escaped form is searched for as well, because logging the request address would
        // reveal the token without containing its raw characters. The check after it catches a
        // shortened token.
        QVERIFY(!log.contains(QString::fromLatin1(QUrl::toPercentEncoding(kToken))));
        QVERIFY(!log.contains(QStringLiteral("eyJhbGciOi")));
    }

    void messageTable_data()
    {
        QTest::addColumn<Messages>("messages");
        QTest::addColumn<QStringList>("updates");
        QTest::addColumn<QStringList>("logLines");
        const auto text = [](const char *json) { return qMakePair(false, QByteArray(json)); };
        const auto binary = [](const QByteArray &bytes) { return qMakePair(true, bytes); };

        QTest::newRow("deltas accumulate") << Messages{text(R"({"type":"delta","text":"Hola"})"),
                                                       text(R"({"type":"delta","text":" mundo"})")}
                                           << QStringList{"Hola", "Hola mundo"} << QStringList{};
        QTest::newRow("delta without usable text") << Messages{text(R"({"type":"delta"})"),
                                                               text(R"({"type":"delta","text":42})")}
                                                   << QStringList{} << QStringList{};
        // An empty string is still a valid text: it adds nothing but counts as an update, unlike a
        // missing or non-string text.
        QTest::newRow("empty delta still updates") << Messages{text(R"({"type":"delta","text":"a"})"),
                                                               text(R"({"type":"delta","text":""})")}
                                                   << QStringList{"a", "a"} << QStringList{};
        QTest::newRow("binary JSON is a message too") << Messages{binary(R"({"type":"delta","text":"ñu"})")}
                                                      << QStringList{"ñu"} << QStringList{};
        // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so the whole message is discarded
        // without an update or a log line.
        QTest::newRow("binary that is not UTF-8") << Messages{binary("{\"type\":\"delta\",\"text\":\"\xff\xfe\"}")}
                                                  << QStringList{} << QStringList{};
        QTest::newRow("ready") << Messages{text(R"({"type":"ready","session":"x"})")} << QStringList{}
                               << QStringList{"Server ready for audio"};
        QTest::newRow("server errors") << Messages{text(R"({"type":"error","message":"cuota agotada"})"),
                                                   text(R"({"type":"error","message":7})")}
                                       << QStringList{}
                                       << QStringList{"Server error: cuota agotada", "Server error: Unknown error"};
        // The ellipsis is appended even when nothing was cut, so a done message before any delta
        // logs just the ellipsis between the quotes.
        QTest::newRow("done with short and empty text") << Messages{text(R"({"type":"done"})"),
                                                                    text(R"({"type":"delta","text":"Hola"})"),
                                                                    text(R"({"type":"done"})")}
                                                        << QStringList{"Hola"}
                                                        << QStringList{"Transcription done: '…'",
                                                                       "Transcription done: 'Hola…'"};
        // Covers text that is not JSON, JSON that is not an object, a missing type, a type that is
        // not a string, an unknown type, and a known one in the wrong case: type names are
        // compared exactly.
        QTest::newRow("ignored") << Messages{text("not json"), text("[1,2]"), text(R"({"text":"x"})"),
                                             text(R"({"type":3,"text":"x"})"), text(R"({"type":"Delta","text":"x"})"),
                                             text(R"({"type":"mystery"})")}
                                 << QStringList{} << QStringList{};
    }
    void messageTable()
    {
        QFETCH(Messages, messages);
        QFETCH(QStringList, updates);
        QFETCH(QStringList, logLines);
        startAndConnect();
        sendAndSettle(messages);
        // Deltas that come close together make one update with the newest text: what arrives
        // is the expected updates in order, some perhaps merged, ending with the last one.
        if (updates.isEmpty()) {
            QCOMPARE(m_updates, updates);
        } else {
            QTRY_VERIFY(!m_updates.isEmpty() && m_updates.last() == updates.last());
            // Walks the expected list once, so the received updates must appear in it in the same
            // order. If only "Hola mundo" arrives, the index skips "Hola" and stops at 1. It stays
            // on a match, which lets the two equal updates of the empty-delta row both be found.
            qsizetype at = 0;
            for (const QString &update : std::as_const(m_updates)) {
                while (at < updates.size() && updates[at] != update)
                    ++at;
                QVERIFY2(at < updates.size(), qPrintable(update));
            }
        }
        // The comparison is with the complete log, so an unexpected extra line fails the row just
        // as a missing one does.
        QStringList expected{logText(QStringLiteral("start() — connecting to 127.0.0.1")),
                             logText(QStringLiteral("WebSocket connected"))};
        for (const QString &line : logLines)
            expected << logText(line);
        QCOMPARE(realtimeLog(), expected);
        // Nothing the service says ends the session.
        QVERIFY(m_service->isActive());
    }

    void doneLogCutsAtEightyCharacters()
    {
        // 100 user-perceived characters, each two code points (e + combining acute), plus one
        // surrogate pair at the cut.
        QString text;
        for (int i = 0; i < 79; ++i)
            text += QStringLiteral("e\u0301");
        text += QStringLiteral("\U0001F600");
        for (int i = 0; i < 20; ++i)
            text += QStringLiteral("a\u0301");
        startAndConnect();
        const QByteArray delta = QJsonDocument(QJsonObject{{"type", "delta"}, {"text", text}}).toJson();
        sendAndSettle({{false, delta}, {false, R"({"type":"done"})"}});
        // The cut counts user-perceived characters, not UTF-16 units: 79 accented letters of two
        // units and one emoji of two units make 80 characters in 79 * 2 + 2 = 160 units. Counting
        // units would stop after 40 letters, and counting code points would not keep the emoji.
        QCOMPARE(realtimeLog().last(), logText(QStringLiteral("Transcription done: '") + text.left(79 * 2 + 2) + QStringLiteral("…'")));
    }

    void audioGoesOutInChunksOfAtLeast3200Bytes()
    {
        startAndConnect();
        auto reference = AudioStreamConverter::create(AudioFormat{48000, 1});
        qsizetype produced = 0;
        qsizetype pending = 0;
        QList<int> expectedSizes;
        for (int i = 0; i < 30; ++i) {
            const std::vector<float> samples = ramp(1024, m_framesFed);
            if (auto piece = reference->convert(AudioBuffer{AudioFormat{48000, 1}, samples.data(), 1024})) {
                produced += piece->size();
                pending += piece->size();
                // Models the service's rule: once the threshold is reached, everything pending
                // leaves as one message and the count restarts at zero. Nothing is cut to exactly
                // 3200, so sizes vary with the converter's output.
                if (pending >= 3200)
                    expectedSizes << int(std::exchange(pending, 0));
            }
            feed(48000, 1024);
        }
        QTRY_COMPARE(m_endpoint->binaryMessageCount(), expectedSizes.size());
        QList<int> sizes;
        for (const QByteArray &message : m_endpoint->sessions().first().binaryMessages)
            sizes << int(message.size());
        QCOMPARE(sizes, expectedSizes);
        // 1024 frames at 48 kHz make about 341 samples, or 682 bytes, on average. A message can
        // exceed the threshold only by part of the piece that crossed it, and 1400 leaves room for
        // the resampler's uneven blocks.
        for (int size : std::as_const(sizes))
            QVERIFY2(size >= 3200 && size < 3200 + 1400, qPrintable(QString::number(size)));
        // One converter must serve all thirty buffers. A new one per buffer would lose the
        // resampler's state and break the stream at each boundary.
        QCOMPARE(test::LogFile::lines().count(logText(QStringLiteral("Converter created: 48000.0Hz → 16000Hz"))), 1);

        m_service->stop();
        QTRY_COMPARE(m_endpoint->sessions().first().closeCode, 1000);
        // The stream is whole and in order: what the reference produced, all of it, and the
        // resampler's tail before the close.
        produced += reference->flush().value_or(QByteArray()).size();
        QCOMPARE(m_endpoint->sessions().first().audio().size(), produced);
    }

    void thresholdAndFinalFlush_data()
    {
        QTest::addColumn<int>("pending");
        QTest::newRow("3200 bytes are sent at once") << 3200;
        QTest::newRow("3198 bytes wait for stop") << 3198;
    }
    void thresholdAndFinalFlush()
    {
        QFETCH(int, pending);
        // At 16 kHz the converter changes only the sample format. Find the buffers that make
        // exactly `pending` bytes, with a converter of the same kind.
        auto reference = AudioStreamConverter::create(AudioFormat{16000, 1});
        QList<quint32> buffers;
        qsizetype total = 0;
        quint32 offset = 0;
        // The buffers are tried one at a time until the wanted size is reached. 1600 samples of
        // two bytes would be 3200 at once, so the 3198 row works only because the converter holds
        // back at least one sample of the first buffer; the single frames then allow small steps.
        for (quint32 frames : {1600u, 1u, 1u}) {
            if (total >= pending)
                break;
            const std::vector<float> samples = ramp(frames, offset);
            offset += frames;
            total += reference->convert(AudioBuffer{AudioFormat{16000, 1}, samples.data(), frames}).value_or(QByteArray()).size();
            buffers << frames;
        }
        QCOMPARE(total, pending);

        // Flushing the reference here tells how much the service's own converter, given the same
        // frames, still holds when stop is called.
        const qsizetype tail = reference->flush().value_or(QByteArray()).size();

        startAndConnect();
        for (quint32 frames : buffers)
            feed(16000, frames);
        if (pending >= 3200) {
            // The message must arrive before stop is called; otherwise the test could not tell
            // whether reaching the threshold or stopping had sent it.
            QTRY_COMPARE(m_endpoint->binaryMessageCount(), 1);
            QCOMPARE(m_endpoint->sessions().first().binaryMessages.first().size(), pending);
        }
        m_service->stop();
        QTRY_COMPARE(m_endpoint->sessions().first().closeCode, 1000);
        // Below the threshold the bytes waited; stop sent them with the resampler's tail in one
        // message, then nothing more.
        const QList<QByteArray> &messages = m_endpoint->sessions().first().binaryMessages;
        if (pending >= 3200) {
            QCOMPARE(messages.size(), tail > 0 ? 2 : 1);
            if (tail > 0)
                QCOMPARE(messages.last().size(), tail);
        } else {
            QCOMPARE(messages.size(), 1);
            QCOMPARE(messages.first().size(), pending + tail);
        }
    }

    void stopWithNothingPendingOnlyCloses()
    {
        startAndConnect();
        m_service->stop();
        QTRY_COMPARE(m_endpoint->sessions().first().closeCode, 1000);
        // Without any audio there are no pending bytes and no resampler tail, so not even an empty
        // binary message may be sent.
        QCOMPARE(m_endpoint->binaryMessageCount(), 0);
        QTRY_VERIFY(realtimeLog().contains(logText(QStringLiteral("WebSocket closed: 1000"))));
    }

    void audioSentBeforeTheHandshakeGoesOutInOrder()
    {
        auto reference = AudioStreamConverter::create(AudioFormat{48000, 1});
        QByteArray expected;
        m_service->start();
        // Twelve buffers are 12288 frames, which make about 4096 samples or 8192 bytes. That is
        // more than two full messages plus a remainder, enough for a wrong order to show.
        for (int i = 0; i < 12; ++i) {
            const std::vector<float> samples = ramp(1024, m_framesFed);
            expected += reference->convert(AudioBuffer{AudioFormat{48000, 1}, samples.data(), 1024}).value_or(QByteArray());
            feed(48000, 1024);
        }
        expected += reference->flush().value_or(QByteArray());
        // Nothing between start and stop waits for the connection, so the service has to keep both
        // the audio and the request to close. The comparison below is of the joined bytes, as
        // message limits do not matter here.
        m_service->stop();   // likely before the handshake is done: the close waits for it
        QTRY_COMPARE(m_endpoint->sessions().size(), 1);
        QTRY_COMPARE(m_endpoint->sessions().first().closeCode, 1000);
        QCOMPARE(m_endpoint->sessions().first().audio(), expected);
    }

    void lateReceiveFailureAfterStopIsNotLogged()
    {
        startAndConnect();
        m_service->stop();
        m_endpoint->dropConnection();
        QTRY_VERIFY(m_endpoint->sessions().first().disconnected);
        // The absence of a line can't be polled for, so the test allows a fixed time for the wrong
        // line to appear.
        QTest::qWait(50);   // the client's socket thread sees the drop by now
        QVERIFY(realtimeLog().filter(QStringLiteral("Receive error")).isEmpty());
    }

    void droppedConnectionLeavesTheSessionDeaf()
    {
        startAndConnect();
        m_endpoint->dropConnection();
        QTRY_COMPARE(realtimeLog().filter(QStringLiteral("Receive error: ")).size(), 1);
        // Losing the connection does not end the session; only stop() does. The owner may go on
        // recording without a live text.
        QVERIFY(m_service->isActive());
        // Audio keeps flowing into the void: one logged failure for the episode, not one per
        // chunk, and its length when it ends.
        for (int i = 0; i < 30; ++i)
            feed(48000, 1024);
        QTRY_COMPARE(realtimeLog().filter(QStringLiteral("Send error: ")).size(), 1);
        m_service->stop();
        QVERIFY(!m_service->isActive());
        QTRY_COMPARE(realtimeLog().filter(QStringLiteral("Send errors ended: ")).size(), 1);
        // The closing summary begins with "Send errors", which this filter does not match because
        // of the colon after "error". The count therefore covers only individual failures.
        QCOMPARE(realtimeLog().filter(QStringLiteral("Send error: ")).size(), 1);
        const QString ended = realtimeLog().filter(QStringLiteral("Send errors ended: ")).first();
        // Split at spaces, the line has the log tag as field 0, "Send", "errors" and "ended:" as
        // fields 1 to 3, and the number of lost chunks as field 4.
        QVERIFY2(ended.endsWith(u" chunks not sent") && ended.section(u' ', 4, 4).toInt() >= 2, qPrintable(ended));
    }

    void oversizedMessageIsRefused()
    {
        startAndConnect();
        // The text alone fills the allowed size, and the 26 bytes of JSON around it push the
        // message over. It is otherwise a valid delta, so if it were accepted, the text and the
        // updates would show it.
        const QByteArray huge = "{\"type\":\"delta\",\"text\":\""
                               + QByteArray(RealtimeTranscriptionService::kMaxIncomingMessageSize, 'a') + "\"}";
        m_endpoint->sendText(huge);
        QTRY_VERIFY(m_endpoint->sessions().first().disconnected);
        QCoreApplication::processEvents();
        QVERIFY(m_updates.isEmpty());
        QCOMPARE(m_service->accumulatedText(), QString());
    }

    // A chatty server: thousands of deltas reach the owner as a few updates, each with the
    // newest text, and the owner's thread never holds more than one of them in its queue.
    void deltaFloodIsCoalesced()
    {
        startAndConnect();
        const int count = 20000;
        m_endpoint->sendDeltaFlood(count, QStringLiteral("ab"));
        // Polling keeps this thread's event loop running, so updates are delivered while deltas
        // still arrive. 20000 deltas of two characters must add up to 40000, which shows that
        // merging updates loses no text.
        QTRY_COMPARE_WITH_TIMEOUT(m_service->accumulatedText().size(), 2 * count, 20000);
        QTRY_VERIFY(!m_updates.isEmpty() && m_updates.last().size() == 2 * count);
        // Fewer than 1000 updates are allowed for 20000 deltas. The exact number depends on
        // timing, so only the bound is checked.
        QVERIFY2(m_updates.size() < count / 20, qPrintable(QString::number(m_updates.size())));
        // Strict growth rules out an update that repeats the previous text or arrives out of
        // order.
        for (qsizetype i = 1; i < m_updates.size(); ++i)
            QVERIFY(m_updates[i].size() > m_updates[i - 1].size());
    }

    void liveTextIsBounded()
    {
        RealtimeTranscriptionService::Limits limits;
        limits.maxTextLength = 1000;
        // Limits are set before the session starts, so they hold from its first message.
        m_service->setLimits(limits);
        startAndConnect();
        m_endpoint->sendDeltaFlood(30, QString(100, u'x'));
        // With no messages of its own this sends just the marker, which queues behind the flood:
        // once it is logged, all thirty deltas have been handled. They offer 3000 characters, of
        // which the first ten fill the limit of 1000 and the other twenty are ignored with a
        // single log line.
        sendAndSettle({});
        QCOMPARE(m_service->accumulatedText(), QString(1000, u'x'));
        QTRY_COMPARE(m_updates.last(), QString(1000, u'x'));
        QCOMPARE(realtimeLog().filter(QStringLiteral("Live text reached 1000 characters: later deltas are ignored")).size(), 1);
        QVERIFY(m_service->isActive());
    }

    // Servers that take the connection and then misbehave: the live stream is dropped once,
    // nothing more is converted or queued, and stop does not wait for them.
    void misbehavingServerDropsTheLiveStream_data()
    {
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<int>("handshakeTimeout");
        QTest::addColumn<int>("maxUnsent");
        QTest::addColumn<QString>("reason");
        // Each row leaves one limit within reach and sets the others far away, so the logged
        // reason shows which of them fired. Here 200 ms passes long before a million bytes pile
        // up.
        QTest::newRow("handshake never completes") << int(test::MisbehavingRealtimeServer::Behaviour::NeverCompleteHandshake)
                                                   << 200 << 1000000 << "the handshake did not complete within 200 ms";
        // The timeout of ten minutes cannot interfere. 32000 bytes is one second of 16 kHz mono
        // audio with two-byte samples.
        QTest::newRow("audio piles up before the handshake")
            << int(test::MisbehavingRealtimeServer::Behaviour::NeverCompleteHandshake) << 600000 << 32000
            << "bytes of audio wait for the handshake";
        QTest::newRow("server reads nothing") << int(test::MisbehavingRealtimeServer::Behaviour::ReadNothing) << 600000
                                              << 64000 << "bytes of audio are not taken by the server";
    }
    void misbehavingServerDropsTheLiveStream()
    {
        QFETCH(int, behaviour);
        QFETCH(int, handshakeTimeout);
        QFETCH(int, maxUnsent);
        QFETCH(QString, reason);
        test::MisbehavingRealtimeServer server{test::MisbehavingRealtimeServer::Behaviour(behaviour)};
        // The service was created in init() with the other server's address in place, yet connects
        // to this one, so the address must be taken from the environment no earlier than start().
        qputenv("DIXO_SERVICE_URL", server.url().toString().toUtf8());
        RealtimeTranscriptionService::Limits limits;
        limits.handshakeTimeout = std::chrono::milliseconds(handshakeTimeout);
        limits.maxUnsentBytes = maxUnsent;
        m_service->setLimits(limits);
        m_service->start();
        QTRY_COMPARE(server.connectionCount(), 1);
        const auto dropped = [&] { return !realtimeLog().filter(QStringLiteral("Live stream dropped")).isEmpty(); };
        // A second of audio at a time, faster than real time, until the bound is hit (the
        // kernel's socket buffers come first for a server that reads nothing).
        const bool waitForTheClock = handshakeTimeout < 1000;
        // The cap of 2000 seconds, about 64 MB once converted, keeps the test from running forever
        // if the stream is never dropped.
        for (int second = 0; second < 2000 && !dropped() && !waitForTheClock; ++second) {
            feed(48000, 48000);
            QCoreApplication::processEvents();
        }
        // A tenth of a second, about 3200 bytes, stays far below the size limit: audio is waiting
        // when the time runs out, but only the clock can cause the drop.
        if (waitForTheClock)
            feed(48000, 4800);
        QTRY_VERIFY(dropped());
        const QStringList lines = realtimeLog().filter(QStringLiteral("Live stream dropped"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(logText(QStringLiteral("Live stream dropped, the recording goes on: ")))
                     && lines.first().endsWith(reason),
                 qPrintable(lines.first()));
        QVERIFY(m_service->isStreamDropped());
        QVERIFY(m_service->isActive());
        // Holds the number of log lines from every source, so any line written while the next two
        // seconds of audio are fed fails the comparison.
        const qsizetype converted = test::LogFile::lines().size();
        feed(48000, 48000);
        feed(48000, 48000);
        QCOMPARE(test::LogFile::lines().size(), converted);   // no send error, no second drop
        m_service->stop();
        QVERIFY(!m_service->isActive());
        // The next session starts afresh.
        m_service->start();
        // The flag is cleared by start() itself, before the new connection has had any chance to
        // succeed or fail.
        QVERIFY(!m_service->isStreamDropped());
        m_service->stop();
    }

    void restartBeginsWithEmptyText()
    {
        startAndConnect();
        sendAndSettle({{false, R"({"type":"delta","text":"uno"})"}});
        m_service->stop();
        // The text outlives stop(), so the owner can still read the result; it is start() that
        // clears it.
        QCOMPARE(m_service->accumulatedText(), QStringLiteral("uno"));
        QVERIFY(!m_service->isActive());
        feed(48000, 1024);   // not active: nothing converted
        m_service->start();
        QVERIFY(m_service->isActive());
        QCOMPARE(m_service->accumulatedText(), QString());
        // startAndConnect() cannot be used for the second session, because it waits for a count of
        // exactly one.
        QTRY_COMPARE(m_endpoint->sessions().size(), 2);
        QTRY_COMPARE(m_endpoint->sessions().first().closeCode, 1000);
        QCOMPARE(m_endpoint->sessions().first().binaryMessages.size(), 0);
        // The converter is created only when an active session receives audio. The one buffer fed
        // here fell between two sessions, so no creation is logged.
        QCOMPARE(test::LogFile::lines().filter(QStringLiteral("Converter created")).size(), 0);
    }
};

// The guiless main provides a QCoreApplication, whose event loop the polling macros and the
// delivery of updates to this thread depend on.
QTEST_GUILESS_MAIN(RealtimeTranscriptionTest)
#include "RealtimeTranscriptionTest.moc"
