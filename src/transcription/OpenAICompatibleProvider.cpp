/*
 * Builds one multipart request from the model, the recording and an optional language, sends it
 * and turns the answer into text. The static upload does all the work, so transcribe only supplies
 * the stored settings.
 */
#include "transcription/OpenAICompatibleProvider.h"

#include "service/HttpClient.h"
#include "service/ServiceRequest.h"
#include "transcription/MultipartBody.h"
#include "transcription/RecordingFile.h"
#include "transcription/TranscriptionError.h"

namespace dixo {

QCoro::Task<QString> OpenAICompatibleProvider::transcribe(QString audioFilePath)
{
    co_return co_await upload(m_endpoint, m_apiKey, m_model, m_language, std::move(audioFilePath), kMaxFileBytes);
}

// Parameters are taken by value because the coroutine suspends while sending; its frame must own
// them until the answer arrives.
QCoro::Task<QString> OpenAICompatibleProvider::upload(QUrl endpoint, std::optional<QString> apiKey, QString model,
                                                      std::optional<QString> language, QString audioFilePath,
                                                      qint64 maxFileBytes)
{
    auto body = std::make_shared<MultipartBody>();
    body->addField(QStringLiteral("model"), model);
    body->addRecording(openRecordingFile(audioFilePath, maxFileBytes));
    if (language)
        body->addField(QStringLiteral("language"), *language);

    HttpRequest request;
    request.url = endpoint;
    request.method = "POST";
    request.timeout = kLongTimeout;
    if (apiKey)
        request.setHeader("Authorization", "Bearer " + apiKey->toUtf8());
    // The content type carries the body's boundary, so it is read before the body is moved into
    // the request.
    request.setHeader("Content-Type", body->contentType());
    request.streamedBody = std::move(body);

    const HttpAnswer answer = co_await HttpClient::send(std::move(request));
    // An answer without an HTTP response is reported as status 0.
    if (!answer.response)
        throw TranscriptionError::httpError(0, QStringLiteral("Respuesta inválida"));
    co_return transcriptionText(answer.response->statusCode, answer.body);
}

} // namespace dixo
