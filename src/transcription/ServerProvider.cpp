#include "transcription/ServerProvider.h"

#include "service/AuthError.h"
#include "service/AuthService.h"
#include "service/ServiceRequest.h"
#include "transcription/MultipartBody.h"
#include "transcription/RecordingFile.h"
#include "transcription/TranscriptionError.h"

namespace dixo {

QCoro::Task<QString> ServerProvider::transcribe(QString audioFilePath)
{
    if (!m_auth.accessToken())
        throw AuthError::notLoggedIn();
    const QByteArray audio = readRecordingFile(audioFilePath);
    if (audio.isEmpty())
        throw TranscriptionError::noAudioData();

    const QString boundary = MultipartBody::makeBoundary();
    HttpRequest request = serviceRequest(QStringLiteral("/api/transcribe"), "POST", kLongTimeout);
    request.setHeader("Content-Type", MultipartBody::contentType(boundary));
    MultipartBody::appendFilePart(request.body, audio, boundary);
    MultipartBody::appendClosingDelimiter(request.body, boundary);

    const HttpAnswer answer = co_await m_auth.authenticatedRequest(std::move(request));
    co_return transcriptionText(answer.response->statusCode, answer.body);
}

} // namespace dixo
