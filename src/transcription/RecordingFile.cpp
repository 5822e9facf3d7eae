#include "transcription/RecordingFile.h"

#include "common/Error.h"
#include "service/JsonAnswer.h"
#include "transcription/TranscriptionError.h"

#include <QFile>

namespace dixo {

QByteArray readRecordingFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(path, QStringLiteral("No se pudo leer la grabación: ") + file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileError(path, QStringLiteral("No se pudo leer la grabación: ") + file.errorString());
    return bytes;
}

QString transcriptionText(int status, const QByteArray &body)
{
    if (status != 200)
        throw TranscriptionError::httpError(status, JsonAnswer::bodyTextForError(body));
    const auto text = JsonAnswer::stringMember(JsonAnswer::object(body), QStringLiteral("text"));
    if (!text)
        throw TranscriptionError::decodingError();
    return *text;
}

} // namespace dixo
