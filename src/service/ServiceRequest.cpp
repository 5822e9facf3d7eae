/*
 * Builds requests without sending them: serviceRequest fills in address, method and timeout, and
 * serviceJsonPost starts from that and adds the JSON header and body.
 */
#include "service/ServiceRequest.h"

#include "common/AppConfig.h"
#include "service/JsonAnswer.h"

namespace dixo {

HttpRequest serviceRequest(const QString &path, const QByteArray &method, std::chrono::milliseconds timeout)
{
    HttpRequest request;
    // An unusable address becomes an empty QUrl here, so building a request reports no error
    // itself.
    request.url = AppConfig::serviceUrl(path).value_or(QUrl());
    request.method = method;
    request.timeout = timeout;
    return request;
}

HttpRequest serviceJsonPost(const QString &path, const QJsonObject &body, std::chrono::milliseconds timeout)
{
    HttpRequest request = serviceRequest(path, "POST", timeout);
    request.setHeader("Content-Type", "application/json");
    request.body = JsonAnswer::compact(body);
    return request;
}

} // namespace dixo
