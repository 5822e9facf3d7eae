#include "transcription/OpenAICompatibleProvider.h"

#include "service/HttpClient.h"
#include "service/ServiceRequest.h"
#include "transcription/MultipartBody.h"
#include "transcription/RecordingFile.h"
#include "transcription/TranscriptionError.h"

namespace dixo {

QCoro::Task<QString> OpenAICompatibleProvider::transcribe(QString audioFilePath)
{
    auto body = std::make_shared<MultipartBody>();
    body->addField(QStringLiteral("model"), m_model);
    body->addRecording(openRecordingFile(audioFilePath, kMaxFileBytes));
    if (m_language)
        body->addField(QStringLiteral("language"), *m_language);

    HttpRequest request;
    request.url = m_endpoint;
    request.method = "POST";
    request.timeout = kLongTimeout;
    if (m_apiKey)
        request.setHeader("Authorization", "Bearer " + m_apiKey->toUtf8());
    request.setHeader("Content-Type", body->contentType());
    request.streamedBody = std::move(body);

    const HttpAnswer answer = co_await HttpClient::send(std::move(request));
    if (!answer.response)
        throw TranscriptionError::httpError(0, QStringLiteral("Respuesta inválida"));
    co_return transcriptionText(answer.response->statusCode, answer.body);
}

} // namespace dixo
