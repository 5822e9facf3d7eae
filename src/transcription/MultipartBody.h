#pragma once

#include <QByteArray>
#include <QString>

namespace dixo::MultipartBody {

// "Boundary-" followed by a fresh upper-case UUID.
QString makeBoundary();

void appendField(QByteArray &body, const QString &name, const QString &value, const QString &boundary);
// The recording, always named "audio.wav".
void appendFilePart(QByteArray &body, const QByteArray &fileBytes, const QString &boundary);
void appendClosingDelimiter(QByteArray &body, const QString &boundary);

QByteArray contentType(const QString &boundary);

} // namespace dixo::MultipartBody
