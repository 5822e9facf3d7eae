#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace dixo {

// One finished dictation as the history keeps it.
struct HistoryEntry
{
    qint64 id = 0;
    QDateTime time;                    // when the recording ended
    double duration = 0;               // seconds of recording
    QString engine;                    // "dixo", "mistral", "openai", "groq", "custom"
    QString transcription;             // the final text (or the live text when it was blank)
    std::optional<QString> improved;   // the last improvement shown, if any
    QString outcome;                   // "pasted", "copied", "closed", "printed"
    qint64 words = 0;                  // words of the transcription, for the local statistics
};

} // namespace dixo
