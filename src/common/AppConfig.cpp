/*
 * Resolves the program's base addresses and builds full request addresses from them. Each lookup
 * goes through resolve, which takes the first non-empty source among environment, setting and
 * built-in default, and checks the value unless it is the default. The addresses are not cached
 * here, so each call reads the sources again; only the set of already reported sources persists.
 */
#include "common/AppConfig.h"

#include "common/DiagnosticLog.h"
#include "common/UserDefaults.h"

#include <QMutex>
#include <QSet>

namespace dixo::AppConfig {

namespace {

bool isUsable(const QUrl &url)
{
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty()
        && url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

// Each rejected value is reported once per run, without the value itself (it could hold
// credentials someone pasted into it).
void reportRejected(const QString &source)
{
    static QMutex mutex;
    static QSet<QString> reported;
    QMutexLocker lock(&mutex);
    if (reported.contains(source))
        return;
    reported.insert(source);
    DiagnosticLog::append(QStringLiteral("Settings"),
                          QStringLiteral("Ignoring %1: not an absolute http(s) address").arg(source));
}

std::optional<QUrl> resolve(const char *envName, const QString &settingKey, const char *fallback)
{
    QString value;
    QString source;
    if (const QByteArray env = qgetenv(envName); !env.isEmpty()) {
        value = QString::fromUtf8(env);
        source = QString::fromLatin1(envName);
    } else if (const auto stored = UserDefaults::string(settingKey); stored && !stored->isEmpty()) {
        value = *stored;
        source = QStringLiteral("setting ") + settingKey;
    } else {
        return QUrl(QString::fromLatin1(fallback));
    }
    const QUrl url(value.trimmed(), QUrl::StrictMode);
    if (!isUsable(url)) {
        // A rejected value does not fall through to the next source or to the default: the caller
        // gets none, so a mistyped address is not silently replaced by another server.
        reportRejected(source);
        return std::nullopt;
    }
    return url;
}

} // namespace

std::optional<QUrl> serviceBaseUrl()
{
    return resolve("DIXO_SERVICE_URL", QStringLiteral("service_url"), kDefaultServiceUrl);
}

std::optional<QUrl> mistralBaseUrl()
{
    return resolve("DIXO_MISTRAL_URL", QStringLiteral("mistral_url"), kDefaultMistralUrl);
}

std::optional<QUrl> websiteUrl()
{
    return resolve("DIXO_WEBSITE_URL", QStringLiteral("website_url"), kDefaultWebsiteUrl);
}

QUrl join(const QUrl &base, const QString &path)
{
    QString text = base.toString(QUrl::FullyEncoded);
    while (text.endsWith(u'/'))
        text.chop(1);
    return QUrl(text + path, QUrl::StrictMode);
}

std::optional<QUrl> serviceUrl(const QString &path)
{
    const auto base = serviceBaseUrl();
    return base ? std::optional(join(*base, path)) : std::nullopt;
}

std::optional<QUrl> mistralUrl(const QString &path)
{
    const auto base = mistralBaseUrl();
    return base ? std::optional(join(*base, path)) : std::nullopt;
}

} // namespace dixo::AppConfig
