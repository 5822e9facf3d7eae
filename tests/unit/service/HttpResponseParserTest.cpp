/*
 * Feeds complete, cut and invalid HTTP answers to HttpResponseParser and checks the final state,
 * the status code and the body. Each row runs with a fresh parser in three ways: all bytes at
 * once, one at a time and three at a time. feedAll() passes on pieces until the parser leaves
 * NeedMore, and finish() tells it that the connection has closed, which a parser still waiting
 * needs in order to decide. The body limit is 100 bytes throughout, and the rows about size are
 * built around it.
 */
#include "service/HttpResponseParser.h"

#include <QTest>

using dixo::HttpResponseParser;
using S = HttpResponseParser::State;

// Needed to carry the state as a test column; S is an alias for the same type.
Q_DECLARE_METATYPE(HttpResponseParser::State)

// An answer may arrive cut anywhere: every framing must give the same result fed whole and
// fed one byte at a time.
class HttpResponseParserTest : public QObject
{
    Q_OBJECT

    static S feedAll(HttpResponseParser &parser, const QByteArray &bytes, int piece)
    {
        S state = S::NeedMore;
        // Stops at the first final state, so a parser that is done gets no further bytes. mid()
        // shortens the last piece when fewer bytes remain.
        for (qsizetype i = 0; i < bytes.size() && state == S::NeedMore; i += piece)
            state = parser.feed(bytes.mid(i, piece));
        return state;
    }

private Q_SLOTS:
    void framing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("closed");   // the connection ends after the bytes
        QTest::addColumn<S>("state");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        // The bytes after the announced three are not part of the body, even when they arrive in
        // the same piece.
        QTest::newRow("length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcEXTRA") << false << S::Complete << 200 << QByteArray("abc");
        QTest::newRow("bare line ends") << QByteArray("HTTP/1.1 200 OK\nContent-Length: 2\n\nab") << false << S::Complete << 200 << QByteArray("ab");
        // Chunk sizes are hexadecimal: A announces the ten digits. The chunk of size 0 ends the
        // body.
        QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n")
                                 << false << S::Complete << 200 << QByteArray("abc0123456789");
        // With neither a length nor chunks, the close is what completes the answer. In the two cut
        // rows below, the close comes too early and is an error.
        QTest::newRow("until close") << QByteArray("HTTP/1.1 200 OK\r\n\r\nabc") << true << S::Complete << 200 << QByteArray("abc");
        // The 100 answer is skipped, and the status reported is that of the answer after it.
        QTest::newRow("interim then final") << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 No\r\nContent-Length: 0\r\n\r\n")
                                            << false << S::Complete << 404 << QByteArray();
        QTest::newRow("not http") << QByteArray("SSH-2.0-OpenSSH\r\n") << false << S::NotHttp << 0 << QByteArray();
        QTest::newRow("bad status") << QByteArray("HTTP/1.1 abc OK\r\n\r\n") << false << S::NotHttp << 0 << QByteArray();
        // The status stays known after a failure, but the three bytes received are not offered as
        // a body.
        QTest::newRow("cut body") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc") << true << S::Malformed << 200 << QByteArray();
        QTest::newRow("cut chunk") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc") << true << S::Malformed << 200 << QByteArray();
        QTest::newRow("bad chunk size") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n") << false << S::Malformed << 200 << QByteArray();
        QTest::newRow("negative length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n") << false << S::Malformed << 200 << QByteArray();
        // The announcement alone is enough: 101 is over the limit of 100, and no body byte has to
        // arrive.
        QTest::newRow("announced over the cap") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 101\r\n\r\n") << false << S::TooLarge << 200 << QByteArray();
        // 65 in hexadecimal is 101, one over the limit.
        QTest::newRow("chunk over the cap") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n65\r\n") << false << S::TooLarge << 200 << QByteArray();
        QTest::newRow("chunks adding over the cap")
            << (QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") + QByteArray("32\r\n") + QByteArray(50, 'a') + "\r\n32\r\n" + QByteArray(50, 'a') + "\r\n1\r\n")
            << false << S::TooLarge << 200 << QByteArray();
        QTest::newRow("until close over the cap") << (QByteArray("HTTP/1.1 200 OK\r\n\r\n") + QByteArray(101, 'a')) << false << S::TooLarge << 200 << QByteArray();
        // The head has a limit of its own, and the status is still 0 although the status line was
        // complete.
        QTest::newRow("endless head") << (QByteArray("HTTP/1.1 200 OK\r\n") + QByteArray(70000, 'h')) << false << S::TooLarge << 0 << QByteArray();
    }

    void framing()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, closed);
        QFETCH(S, state);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        for (int piece : {int(bytes.size()), 1, 3}) {
            HttpResponseParser parser(100);
            S got = feedAll(parser, bytes, piece);
            // finish() is called just for a parser still waiting, so a state already reached is
            // not replaced.
            if (closed && got == S::NeedMore)
                got = parser.finish();
            QCOMPARE(got, state);
            QCOMPARE(parser.statusCode(), status);
            QCOMPARE(parser.body(), body);
        }
    }
};

QTEST_GUILESS_MAIN(HttpResponseParserTest)
#include "HttpResponseParserTest.moc"
