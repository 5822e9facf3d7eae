#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace dixo {

// The batch transcription of a whole recorded WAV file. Implementations hold no state
// between calls; a running task keeps its provider alive through the shared pointer.
class TranscriptionProvider
{
public:
    virtual ~TranscriptionProvider() = default;

    // The text exactly as the provider returned it. Throws dixo::Error subclasses.
    virtual QCoro::Task<QString> transcribe(QString audioFilePath) = 0;
};

} // namespace dixo
