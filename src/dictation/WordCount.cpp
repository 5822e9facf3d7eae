#include "dictation/WordCount.h"

#include <QTextBoundaryFinder>

namespace dixo {

namespace {

// QChar::isSpace covers exactly the Unicode White_Space property (the Z* separators plus
// tab, the line feeds, carriage return and NEL), and so every line break as well.
bool isSeparator(QStringView cluster)
{
    if (cluster.isEmpty())
        return false;
    char32_t first = cluster.front().unicode();
    if (cluster.front().isHighSurrogate() && cluster.size() > 1)
        first = QChar::surrogateToUcs4(cluster[0], cluster[1]);
    return QChar::isSpace(first);
}

template <typename Visit>
void forEachCluster(const QString &text, Visit visit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        visit(QStringView(text).mid(start, end - start));
        start = end;
    }
}

} // namespace

qsizetype countWords(const QString &text)
{
    qsizetype words = 0;
    bool inWord = false;
    forEachCluster(text, [&](QStringView cluster) {
        const bool separator = isSeparator(cluster);
        if (!separator && !inWord)
            ++words;
        inWord = !separator;
    });
    return words;
}

qsizetype countCharacters(const QString &text)
{
    qsizetype count = 0;
    forEachCluster(text, [&](QStringView) { ++count; });
    return count;
}

} // namespace dixo
