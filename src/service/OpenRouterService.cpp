/*
 * Sends a text to the service and returns the rewritten one, as a coroutine. A call checks for an
 * access token, posts the JSON through AuthService, logs time and size, then accepts only a 200
 * answer with a readable "text" member. Each failed step leaves by exception, which the caller
 * meets when it awaits the task.
 */
#include "service/OpenRouterService.h"

#include "common/DiagnosticLog.h"
#include "service/AuthService.h"
#include "service/JsonAnswer.h"
#include "service/OpenRouterError.h"
#include "service/ServiceRequest.h"

#include <QElapsedTimer>

namespace dixo {

namespace {

const LogChannel openRouterLog{QStringLiteral("OpenRouter")};

} // namespace

QCoro::Task<QString> OpenRouterService::improve(QString text, int creativity, QString mode)
{
    // Checked before the request is built, so without a token nothing is sent.
    if (!m_auth.accessToken())
        throw OpenRouterError::noAPIKey();

    HttpRequest request = serviceJsonPost(QStringLiteral("/api/improve"),
                                          QJsonObject{{QStringLiteral("text"), text},
                                                      {QStringLiteral("creativity"), creativity},
                                                      {QStringLiteral("mode"), mode}},
                                          kLongTimeout);
    // The clock spans everything authenticatedRequest does, not just one exchange: 2340000000 ns
    // is logged as 2.3s.
    QElapsedTimer clock;
    clock.start();
    const HttpAnswer answer = co_await m_auth.authenticatedRequest(std::move(request));
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    openRouterLog(QString::asprintf("Server response in %.1fs (%lld bytes)", seconds,
                                    static_cast<long long>(answer.body.size())));

    // Other 2xx codes count as failures too; a 204 ends up as httpError(204, ...).
    if (answer.response->statusCode != 200)
        throw OpenRouterError::httpError(answer.response->statusCode, JsonAnswer::bodyTextForError(answer.body));
    const auto improved = JsonAnswer::stringMember(JsonAnswer::object(answer.body), QStringLiteral("text"));
    if (!improved)
        throw OpenRouterError::decodingError();
    co_return *improved;
}

} // namespace dixo
