#pragma once

#include "service/HttpClient.h"

#include <QJsonObject>

namespace dixo {

inline constexpr std::chrono::milliseconds kAccountTimeout{15000};
inline constexpr std::chrono::milliseconds kLongTimeout{60000};

// A request to the service base URL + `path`. When the base address is unusable the URL
// stays empty and sending it fails like a transport error.
HttpRequest serviceRequest(const QString &path, const QByteArray &method, std::chrono::milliseconds timeout);

// POST with a compact JSON object body.
HttpRequest serviceJsonPost(const QString &path, const QJsonObject &body, std::chrono::milliseconds timeout);

} // namespace dixo
