#pragma once

#include <QString>

namespace dixo {

// Words are maximal runs of user-perceived characters that are neither white space nor a
// line break; punctuation belongs to the word it touches.
qsizetype countWords(const QString &text);

// The number of user-perceived characters (grapheme clusters).
qsizetype countCharacters(const QString &text);

} // namespace dixo
