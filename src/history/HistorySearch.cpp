#include "history/HistorySearch.h"

#include <QChar>

namespace dixo {

namespace {

constexpr char32_t kCombiningTilde = 0x0303;
constexpr char32_t kDotlessI = 0x0131;
constexpr char32_t kSharpS = 0x00DF;

bool accentable(char32_t base)
{
    const QChar::Script script = QChar::script(base);
    return script == QChar::Script_Latin || script == QChar::Script_Greek;
}

bool isMark(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing;
}

// Appends one code point of the decomposed text: case folded, a Latin or Greek accent dropped.
class Folder
{
public:
    explicit Folder(qsizetype size) { m_out.reserve(size); }

    void add(char32_t c)
    {
        if (c < 0x80) {
            m_base = c >= u'A' && c <= u'Z' ? c + 32 : c;
            m_out.append(QChar(char16_t(m_base)));
            return;
        }
        m_plain = false;
        if (isMark(c)) {
            const bool enye = c == kCombiningTilde && m_base == u'n';
            if (accentable(m_base) && !enye)
                return;
        } else {
            // Compatibility forms may decompose to capitals ("℡"): folded here too.
            c = QChar::toCaseFolded(c);
            if (c == kDotlessI)
                c = u'i';
            m_base = c;
            if (c == kSharpS) {
                // Qt folds one character to one; full folding makes "ß" (and "ẞ") "ss".
                m_out.append(QStringLiteral("ss"));
                m_base = u's';
                return;
            }
        }
        const char32_t one[] = {c};
        m_out.append(QString::fromUcs4(one, 1));
    }

    QString result()
    {
        // The marks kept compose again ("ñ"), in their canonical order.
        return m_plain ? m_out : m_out.normalized(QString::NormalizationForm_C);
    }

private:
    QString m_out;
    char32_t m_base = 0;
    bool m_plain = true;
};

} // namespace

QString HistorySearch::fold(const QString &text)
{
    Folder folder(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (ch.unicode() < 0x80) {
            folder.add(ch.unicode());
            continue;
        }
        char32_t code = ch.unicode();
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            code = QChar::surrogateToUcs4(ch, text.at(++i));
        // Folded before the decomposition too, so that "İ" becomes "i" and a dot, not "I" and a dot.
        const char32_t one[] = {code};
        const QString decomposed = QString::fromUcs4(one, 1).toCaseFolded().normalized(QString::NormalizationForm_KD);
        for (qsizetype j = 0; j < decomposed.size(); ++j) {
            const QChar part = decomposed.at(j);
            if (part.isHighSurrogate() && j + 1 < decomposed.size())
                folder.add(QChar::surrogateToUcs4(part, decomposed.at(++j)));
            else
                folder.add(part.unicode());
        }
    }
    return folder.result();
}

bool HistorySearch::usesIndex(const QString &folded)
{
    qsizetype codePoints = 0;
    for (const QChar ch : folded) {
        if (!ch.isLowSurrogate())
            ++codePoints;
    }
    return codePoints >= kIndexedLength;
}

QString HistorySearch::phrase(const QString &folded)
{
    QString quoted = folded;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

} // namespace dixo
