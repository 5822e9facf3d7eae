#include "dictation/ProviderSelection.h"

#include "common/AppConfig.h"
#include "common/DiagnosticLog.h"
#include "service/AuthService.h"
#include "transcription/MistralProvider.h"
#include "transcription/ServerProvider.h"

namespace dixo {

std::optional<QString> resolveAPIKey(SecureStore &store)
{
    if (auto stored = KeychainHelper::load(QStringLiteral("mistral_api_key"), store); stored && !stored->isEmpty())
        return stored;
    if (const QByteArray env = qgetenv("MISTRAL_API_KEY"); !env.isEmpty())
        return QString::fromUtf8(env);
    return std::nullopt;
}

std::shared_ptr<TranscriptionProvider> chooseProvider(AuthService &auth)
{
    static const LogChannel log{QStringLiteral("DictationManager")};
    if (auth.accessToken()) {
        log(QStringLiteral("Provider: ServerProvider loaded"));
        return std::make_shared<ServerProvider>(auth);
    }
    // An unusable Mistral address counts as no key: nothing could be sent with it.
    const auto endpoint = AppConfig::mistralUrl(QString::fromLatin1(kMistralTranscriptionPath));
    if (const auto key = resolveAPIKey(auth.store()); key && endpoint) {
        log(QStringLiteral("Provider: MistralProvider loaded (fallback)"));
        return std::make_shared<MistralProvider>(*key, QString::fromLatin1(kMistralModel), *endpoint);
    }
    log(QStringLiteral("Provider: nil (no auth, no API key)"));
    return nullptr;
}

} // namespace dixo
