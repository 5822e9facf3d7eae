/*
 * Sends a text with its mode's instructions to a chat endpoint in one POST and returns the
 * improved text from the reply. improve() checks the key, builds the JSON body, awaits
 * HttpClient::send() and then tests response, status and content in that order, throwing an
 * ImprovementError at the first that fails. The system message holds the instructions and the user
 * message the text.
 */
#include "service/ChatCompletionsImprover.h"

#include "common/DiagnosticLog.h"
#include "service/HttpClient.h"
#include "service/ImprovementError.h"
#include "service/ImprovementInstructions.h"
#include "service/JsonAnswer.h"
#include "service/ServiceRequest.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>

namespace dixo {

namespace {

const LogChannel improverLog{QStringLiteral("OpenRouter")};

QJsonObject message(const char *role, const QString &content)
{
    return QJsonObject{{QStringLiteral("role"), QString::fromLatin1(role)}, {QStringLiteral("content"), content}};
}

// choices[0].message.content as a string, else none.
std::optional<QString> answerText(const QByteArray &body)
{
    const QJsonObject object = JsonAnswer::object(body);
    const QJsonArray choices = object.value(QStringLiteral("choices")).toArray();
    // A missing "choices" or one that is not an array also ends up here, since toArray() then
    // gives an empty array.
    if (choices.isEmpty())
        return std::nullopt;
    const QJsonObject first = choices.first().toObject();
    return JsonAnswer::stringMember(first.value(QStringLiteral("message")).toObject(), QStringLiteral("content"));
}

} // namespace

QCoro::Task<QString> ChatCompletionsImprover::improve(QString text, int creativity, QString mode)
{
    // An empty key counts as missing, and the check comes before any request is sent.
    if (m_keyRequired && (!m_apiKey || m_apiKey->isEmpty()))
        throw ImprovementError::noAPIKey();

    const QJsonObject body{
        {QStringLiteral("model"), m_model},
        {QStringLiteral("messages"),
         QJsonArray{message("system", ImprovementInstructions::forMode(mode, creativity)), message("user", text)}},
        {QStringLiteral("temperature"), ImprovementInstructions::temperature(creativity)},
        {QStringLiteral("stream"), false},
    };
    HttpRequest request;
    request.url = m_endpoint;
    request.method = "POST";
    request.timeout = kLongTimeout;
    request.setHeader("Content-Type", "application/json");
    // Even where no key is required, one is sent when there is one; an empty key adds no header.
    if (m_apiKey && !m_apiKey->isEmpty())
        request.setHeader("Authorization", "Bearer " + m_apiKey->toUtf8());
    request.body = JsonAnswer::compact(body);

    QElapsedTimer clock;
    clock.start();
    const HttpAnswer answer = co_await HttpClient::send(std::move(request));
    improverLog(QString::asprintf("Server response in %.1fs (%lld bytes)",
                                  static_cast<double>(clock.nsecsElapsed()) / 1e9,
                                  static_cast<long long>(answer.body.size())));
    // Status 0 marks an answer that was not HTTP, as there is no code to report.
    if (!answer.response)
        throw ImprovementError::httpError(0, QStringLiteral("Respuesta inválida"));
    if (answer.response->statusCode != 200)
        throw ImprovementError::httpError(answer.response->statusCode, JsonAnswer::bodyTextForError(answer.body));
    const auto improved = answerText(answer.body);
    if (!improved)
        throw ImprovementError::decodingError();
    co_return *improved;
}

} // namespace dixo
