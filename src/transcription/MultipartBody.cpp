#include "transcription/MultipartBody.h"

#include <QUuid>

namespace dixo::MultipartBody {

QString makeBoundary()
{
    return QStringLiteral("Boundary-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void appendField(QByteArray &body, const QString &name, const QString &value, const QString &boundary)
{
    body += "--" + boundary.toUtf8() + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"\r\n\r\n";
    body += value.toUtf8() + "\r\n";
}

void appendFilePart(QByteArray &body, const QByteArray &fileBytes, const QString &boundary)
{
    body += "--" + boundary.toUtf8() + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n";
    body += "Content-Type: audio/wav\r\n\r\n";
    body += fileBytes;
    body += "\r\n";
}

void appendClosingDelimiter(QByteArray &body, const QString &boundary)
{
    body += "--" + boundary.toUtf8() + "--\r\n";
}

QByteArray contentType(const QString &boundary)
{
    return "multipart/form-data; boundary=" + boundary.toUtf8();
}

} // namespace dixo::MultipartBody
