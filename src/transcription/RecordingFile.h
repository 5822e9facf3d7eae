#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace dixo {

class RegularFile;

// Opens a recording for upload without reading it: a regular file of at most `maxBytes`.
// Throws FileError when it cannot, TranscriptionError::noAudioData when it is empty.
std::shared_ptr<const RegularFile> openRecordingFile(const QString &path, qint64 maxBytes);

// Decodes a batch answer {"text": "..."}; throws TranscriptionError otherwise.
QString transcriptionText(int status, const QByteArray &body);

} // namespace dixo
