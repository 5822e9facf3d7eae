/*
 * Guards both ends of a batch transcription: the recording before its upload and the service's
 * answer after it.
 */
#include "transcription/RecordingFile.h"

#include "common/Error.h"
#include "common/RegularFile.h"
#include "service/JsonAnswer.h"
#include "transcription/TranscriptionError.h"

namespace dixo {

std::shared_ptr<const RegularFile> openRecordingFile(const QString &path, qint64 maxBytes)
{
    auto file = RegularFile::open(path, maxBytes);
    if (file->size() == 0)
        throw TranscriptionError::noAudioData();
    return file;
}

QString transcriptionText(int status, const QByteArray &body)
{
    // Checked before parsing, since an error answer need not be JSON. Other success codes, such as
    // 204, count as failures too.
    if (status != 200)
        throw TranscriptionError::httpError(status, JsonAnswer::bodyTextForError(body));
    const auto text = JsonAnswer::stringMember(JsonAnswer::object(body), QStringLiteral("text"));
    if (!text)
        throw TranscriptionError::decodingError();
    return *text;
}

} // namespace dixo
