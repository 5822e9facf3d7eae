#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace dixo {

// Addresses the program talks to. Each is a setting with a default, overridden by an
// environment variable; a value that is not an absolute http(s) address is rejected.
namespace AppConfig {

inline constexpr auto kDefaultServiceUrl = "http://127.0.0.1:8750";
inline constexpr auto kDefaultMistralUrl = "https://api.mistral.ai";
inline constexpr auto kDefaultWebsiteUrl = "https://dixo.app";

std::optional<QUrl> serviceBaseUrl();   // DIXO_SERVICE_URL, setting "service_url"
std::optional<QUrl> mistralBaseUrl();   // DIXO_MISTRAL_URL, setting "mistral_url"
std::optional<QUrl> websiteUrl();       // DIXO_WEBSITE_URL, setting "website_url"

// The base address followed by `path` ("/api/words"); none when the base is unusable.
std::optional<QUrl> serviceUrl(const QString &path);
std::optional<QUrl> mistralUrl(const QString &path);

// Joins like string concatenation, so a base with a path prefix keeps it.
QUrl join(const QUrl &base, const QString &path);

} // namespace AppConfig

} // namespace dixo
