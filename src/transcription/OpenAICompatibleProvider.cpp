#include "transcription/OpenAICompatibleProvider.h"

#include "service/HttpClient.h"
#include "service/ServiceRequest.h"
#include "transcription/MultipartBody.h"
#include "transcription/RecordingFile.h"
#include "transcription/TranscriptionError.h"

namespace dixo {

QCoro::Task<QString> OpenAICompatibleProvider::transcribe(QString audioFilePath)
{
    const QByteArray audio = readRecordingFile(audioFilePath);
    if (audio.isEmpty())
        throw TranscriptionError::noAudioData();

    const QString boundary = MultipartBody::makeBoundary();
    HttpRequest request;
    request.url = m_endpoint;
    request.method = "POST";
    request.timeout = kLongTimeout;
    if (m_apiKey)
        request.setHeader("Authorization", "Bearer " + m_apiKey->toUtf8());
    request.setHeader("Content-Type", MultipartBody::contentType(boundary));
    MultipartBody::appendField(request.body, QStringLiteral("model"), m_model, boundary);
    MultipartBody::appendFilePart(request.body, audio, boundary);
    if (m_language)
        MultipartBody::appendField(request.body, QStringLiteral("language"), *m_language, boundary);
    MultipartBody::appendClosingDelimiter(request.body, boundary);

    const HttpAnswer answer = co_await HttpClient::send(std::move(request));
    if (!answer.response)
        throw TranscriptionError::httpError(0, QStringLiteral("Respuesta inválida"));
    co_return transcriptionText(answer.response->statusCode, answer.body);
}

} // namespace dixo
