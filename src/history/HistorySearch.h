#pragma once

#include <QString>

namespace dixo {

// How the history compares a search with the dictations: both sides folded the same way, then
// a plain substring test.
//
// The folding ignores case for all of Unicode ("ß" as "ss": "STRASSE" finds "straße";
// "ΟΔΟΣ" finds "οδός"), compatibility forms ("ﬁ", full-width letters) and the accents of Latin
// and Greek letters, which people often leave out when they type a search ("cancion" finds
// "canción", "pinguino" finds "pingüino"). "ñ" stays a letter of its own, as Spanish has it
// ("ano" is not "año"). The dotless "ı" meets "i", as "I" and "İ" do: with no language known
// per dictation this is the one rule that lets Turkish words be found in either case. Marks of
// other scripts are part of their letters and are kept.
class HistorySearch
{
public:
    static QString fold(const QString &text);

    // The full-text index holds trigrams: a folded search this long can use it.
    static constexpr int kIndexedLength = 3;
    static bool usesIndex(const QString &folded);
    // The folded search as a literal phrase of the full-text query language.
    static QString phrase(const QString &folded);
};

} // namespace dixo
