#pragma once

#include <QString>

// Text that came from outside (a server's answer, a file) before it reaches a terminal, the
// log or an error description: no control characters that could move the cursor, recolour
// the terminal, reverse the reading order or cut a line, and no unbounded length.
namespace dixo::OutsideText {

inline constexpr qsizetype kMaxDescriptionChars = 300;

// Without C0/C1 controls (ESC, NUL, DEL, CR...), bidi overrides and isolates; line ends and
// tabs stay.
QString printable(const QString &text);

// printable(), on one line (line ends and tabs become spaces, runs of blanks one space),
// trimmed and cut to `maxChars` with "…" at the cut.
QString oneLine(const QString &text, qsizetype maxChars = kMaxDescriptionChars);

// printable() for one log line: line ends and tabs become spaces, cut to `maxChars`.
QString logLine(const QString &text, qsizetype maxChars);

} // namespace dixo::OutsideText
