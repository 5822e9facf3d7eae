/*
 * Checks the cleaning of text that comes from elsewhere: printable() drops control and direction
 * characters but keeps the layout, while oneLine() also flattens whitespace and limits the length.
 */
#include "common/OutsideText.h"

#include <QTest>

using namespace dixo;

class OutsideTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void printable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain and accents") << "Hola, ñandú 😀" << "Hola, ñandú 😀";
        QTest::newRow("lines and tabs stay") << "a\nb\tc" << "a\nb\tc";
        // The literal is split because \x07b would be read as a single hex escape. Only ESC and
        // BEL go; the text between them stays.
        QTest::newRow("escape sequence") << "a\x1b]0;title\x07" "b" << "a]0;titleb";
        QTest::newRow("carriage return and NUL") << QString(QStringLiteral("a\rb") + QChar(0) + u'c') << "abc";
        // U+009B is the one-character form of ESC [, so filtering ESC alone would miss it.
        QTest::newRow("C1 control") << QString(QStringLiteral("a") + QChar(0x9b) + QStringLiteral("31m")) << "a31m";
        QTest::newRow("bidi override and isolate") << QStringLiteral("abc\u202Edef\u2066g\u2069") << "abcdefg";
        // Half a pair is dropped, whereas the complete pair of the emoji in the first row
        // survives.
        QTest::newRow("lone surrogate") << QString(QStringLiteral("a") + QChar(0xd800) + u'b') << "ab";
    }

    void printable()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(OutsideText::printable(text), expected);
    }

    void oneLineIsShortAndFlat()
    {
        QCOMPARE(OutsideText::oneLine(QStringLiteral("  <h1>Bad\n\n  Gateway</h1>\t")), QStringLiteral("<h1>Bad Gateway</h1>"));
        const QString cut = OutsideText::oneLine(QString(10'000'000, u'x'));
        // The limit includes the ellipsis, so the result is exactly kMaxDescriptionChars long.
        QCOMPARE(cut.size(), OutsideText::kMaxDescriptionChars);
        QVERIFY(cut.endsWith(u'…'));
        // Never half of a surrogate pair at the cut.
        QString faces;
        for (int i = 0; i < 400; ++i)
            faces += QStringLiteral("😀");
        const QString cutFaces = OutsideText::oneLine(faces, 11);
        // Each face takes two UTF-16 units. chopped(1) removes the ellipsis, and a high surrogate
        // left at the end would mean the cut had split a face.
        QVERIFY(!cutFaces.chopped(1).back().isHighSurrogate());
    }
};

QTEST_GUILESS_MAIN(OutsideTextTest)
#include "OutsideTextTest.moc"
