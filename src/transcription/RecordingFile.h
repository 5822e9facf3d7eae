#pragma once

#include <QByteArray>
#include <QString>

namespace dixo {

// Reads a whole recorded file into memory; throws FileError when it cannot.
QByteArray readRecordingFile(const QString &path);

// Decodes a batch answer {"text": "..."}; throws TranscriptionError otherwise.
QString transcriptionText(int status, const QByteArray &body);

} // namespace dixo
