/*
 * Runs one batch upload as a coroutine: it checks the sign-in, streams the recording as a
 * multipart body and returns the answer's text.
 */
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
    // Checked first, so without a token the file is not even opened.
    if (!m_auth.accessToken())
        throw AuthError::notLoggedIn();
    auto body = std::make_shared<MultipartBody>();
    body->addRecording(openRecordingFile(audioFilePath, kMaxFileBytes));

    HttpRequest request = serviceRequest(QStringLiteral("/api/transcribe"), "POST", kLongTimeout);
    // Must precede the move below, which leaves body null.
    request.setHeader("Content-Type", body->contentType());
    request.streamedBody = std::move(body);

    const HttpAnswer answer = co_await m_auth.authenticatedRequest(std::move(request));
    co_return transcriptionText(answer.response->statusCode, answer.body);
}

} // namespace dixo
