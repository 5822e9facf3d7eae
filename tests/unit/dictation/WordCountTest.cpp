/*
 * Table-driven checks of how a text is cut into words and characters: Qt Test runs words() once
 * for each row of words_data(), while characters() compares two literals directly. The rows expect
 * Unicode spaces and line separators to part words, and punctuation, hyphens and combining marks
 * to stay inside them.
 */
#include "dictation/WordCount.h"

#include <QTest>

using dixo::countCharacters;
using dixo::countWords;

class WordCountTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void words_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("count");
        QTest::newRow("space and line feed") << QStringLiteral("uno dos\ntres") << qsizetype(3);
        QTest::newRow("only spaces") << QStringLiteral("  ") << qsizetype(0);
        QTest::newRow("empty") << QString() << qsizetype(0);
        QTest::newRow("no-break space") << QStringLiteral("a\u00A0b") << qsizetype(2);
        QTest::newRow("comma and full stop") << QStringLiteral("hola, mundo.") << qsizetype(2);
        QTest::newRow("hyphen joins") << QStringLiteral("bien-estar") << qsizetype(1);
        QTest::newRow("crlf and tabs") << QStringLiteral("\tuno\r\ndos\t") << qsizetype(2);
        QTest::newRow("ideographic space") << QStringLiteral("東京\u3000大阪") << qsizetype(2);
        QTest::newRow("line and paragraph separators") << QStringLiteral("a\u2028b\u2029c\u0085d") << qsizetype(4);
        QTest::newRow("combining marks stay in the word") << QStringLiteral("e\u0301 n\u0303") << qsizetype(2);
        QTest::newRow("emoji") << QStringLiteral("👍🏽 ok") << qsizetype(2);
    }

    void words()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, count);
        QCOMPARE(countWords(text), count);
    }

    void characters()
    {
        // Outer spaces count as well: 2 + 4 + 1 + 5 + 1 = 13.
        QCOMPARE(countCharacters(QStringLiteral("  hola mundo ")), qsizetype(13));
        // Counts what a reader sees, not UTF-16 units: the accented e, the thumb with its skin
        // tone and the CR LF pair make 3, though the string holds 8 units.
        QCOMPARE(countCharacters(QStringLiteral("e\u0301👍🏽\r\n")), qsizetype(3));
    }
};

QTEST_GUILESS_MAIN(WordCountTest)
#include "WordCountTest.moc"
