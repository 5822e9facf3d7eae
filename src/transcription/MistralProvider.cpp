#include "transcription/MistralProvider.h"

#include "service/HttpClient.h"
#include "service/ServiceRequest.h"
#include "transcription/MultipartBody.h"
#include "transcription/RecordingFile.h"
#include "transcription/TranscriptionError.h"

namespace dixo {

QCoro::Task<QString> MistralProvider::transcribe(QString audioFilePath)
{
    auto body = std::make_shared<MultipartBody>();
    body->addField(QStringLiteral("model"), m_model);
    body->addRecording(openRecordingFile(audioFilePath, kMaxFileBytes));

    HttpRequest request;
    request.url = m_endpoint;
    request.method = "POST";
    request.timeout = kLongTimeout;
    request.setHeader("Authorization", "Bearer " + m_apiKey.toUtf8());
    request.setHeader("Content-Type", body->contentType());
    request.streamedBody = std::move(body);

    const HttpAnswer answer = co_await HttpClient::send(std::move(request));
    if (!answer.response)
        throw TranscriptionError::httpError(0, QStringLiteral("Respuesta inválida"));
    co_return transcriptionText(answer.response->statusCode, answer.body);
}

} // namespace dixo
