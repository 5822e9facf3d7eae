/*
 * Filters and shortens outside text in two stages: printable drops the characters that could
 * disturb a terminal, then cut limits the length. Both single-line functions first take a bounded
 * prefix, so huge input costs little.
 */
#include "common/OutsideText.h"

namespace dixo::OutsideText {

namespace {

bool isUnsafe(char32_t c)
{
    if (c == u'\n' || c == u'\t')
        return false;
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
        return true;
    // Marks, embeddings, overrides and isolates that change the visual order of what follows.
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString printable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        // A valid pair is kept whole without asking isUnsafe, whose codes all lie below the
        // surrogate range or above it within 16 bits.
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.append(ch);
            out.append(text.at(++i));
            continue;
        }
        // A lone surrogate is not a character a terminal can show.
        if (ch.isSurrogate() || isUnsafe(ch.unicode()))
            continue;
        out.append(ch);
    }
    return out;
}

namespace {

QString cut(QString text, qsizetype maxChars)
{
    if (text.size() <= maxChars)
        return text;
    // One place is kept for the ellipsis: with a limit of 5, "abcdefgh" becomes "abcd…". The cut
    // steps back if it would split a surrogate pair.
    qsizetype at = maxChars - 1;
    if (at > 0 && text.at(at - 1).isHighSurrogate())
        --at;
    return text.left(at).trimmed() + u'…';
}

} // namespace

QString logLine(const QString &text, qsizetype maxChars)
{
    QString flat = printable(text.left(maxChars + 1));
    flat.replace(u'\n', u' ').replace(u'\t', u' ');
    return cut(flat, maxChars);
}

QString oneLine(const QString &text, qsizetype maxChars)
{
    QString flat = printable(text.left(maxChars * 4));
    flat.replace(u'\n', u' ').replace(u'\t', u' ');
    return cut(flat.simplified(), maxChars);
}

} // namespace dixo::OutsideText
