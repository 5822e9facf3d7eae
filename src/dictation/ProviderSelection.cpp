/*
 * Turns the engine settings, the stored keys and the sign-in state into a ready transcription
 * provider or text improver. chooseProvider() may return no provider, and then carries a Spanish
 * message saying what the user has to supply; chooseImprover() always returns an object, together
 * with a flag for whether it can be used. Nothing is cached here, so a changed setting, key or
 * sign-in takes effect only when the caller chooses again.
 */
#include "dictation/ProviderSelection.h"

#include "common/AppConfig.h"
#include "common/DiagnosticLog.h"
#include "common/EngineSettings.h"
#include "platform/SecureStore.h"
#include "service/AuthService.h"
#include "service/ChatCompletionsImprover.h"
#include "service/OpenRouterService.h"
#include "transcription/MistralProvider.h"
#include "transcription/OpenAICompatibleProvider.h"
#include "transcription/ServerProvider.h"

namespace dixo {

namespace {

const LogChannel &log()
{
    static const LogChannel channel{QStringLiteral("DictationManager")};
    return channel;
}

const QString kSignIn = QStringLiteral("Inicia sesión para dictar.");

ProviderChoice mistral(AuthService &auth, bool fallback)
{
    // An unusable Mistral address counts as no key: nothing could be sent with it.
    const auto endpoint = AppConfig::mistralUrl(QString::fromLatin1(kMistralTranscriptionPath));
    // As a fallback the built-in model is used and the model setting is not read, since the user
    // has not chosen this engine.
    const QString model = fallback ? QString::fromLatin1(kMistralModel)
                                   : EngineSettings::transcriptionModel(TranscriptionEngine::mistral);
    if (const auto key = resolveAPIKey(auth.store()); key && endpoint) {
        log()(fallback ? QStringLiteral("Provider: MistralProvider loaded (fallback)")
                       : QStringLiteral("Provider: MistralProvider loaded"));
        return {std::make_shared<MistralProvider>(*key, model, *endpoint), QStringLiteral("mistral"), {}, false};
    }
    // Without a chosen engine the user is asked to sign in rather than to supply a Mistral key,
    // and the engine name stays empty.
    if (fallback) {
        log()(QStringLiteral("Provider: nil (no auth, no API key)"));
        return {nullptr, {}, kSignIn, false};
    }
    log()(QStringLiteral("Provider: nil (mistral without API key)"));
    return {nullptr, QStringLiteral("mistral"),
            QStringLiteral("Falta la API key de Mistral: guárdala en Ajustes → Motores."), false};
}

} // namespace

std::optional<QString> resolveAPIKey(SecureStore &store)
{
    // A stored key wins over the environment variable. An empty one counts as missing in both
    // places, so an empty stored entry still lets the variable through.
    if (auto stored = KeychainHelper::load(QStringLiteral("mistral_api_key"), store); stored && !stored->isEmpty())
        return stored;
    if (const QByteArray env = qgetenv("MISTRAL_API_KEY"); !env.isEmpty())
        return QString::fromUtf8(env);
    return std::nullopt;
}

std::optional<QString> storedEngineKey(SecureStore &store, const char *keyName)
{
    auto stored = store.read(QStringLiteral("dixo_") + QString::fromLatin1(keyName));
    // An empty entry is reported as no key, so callers need only test whether a value is present.
    if (stored && stored->isEmpty())
        return std::nullopt;
    return stored;
}

ProviderChoice chooseProvider(AuthService &auth)
{
    const auto engine = EngineSettings::transcriptionEngine();
    // With no engine chosen, a signed-in user gets the server and anyone else the Mistral
    // fallback. A chosen engine is never swapped for another one: if something is missing, the
    // result has no provider and says why.
    if (!engine) {
        if (auth.accessToken()) {
            log()(QStringLiteral("Provider: ServerProvider loaded"));
            return {std::make_shared<ServerProvider>(auth), QStringLiteral("dixo"), {}, false};
        }
        return mistral(auth, true);
    }
    const QString name = EngineSettings::name(*engine);
    switch (*engine) {
    case TranscriptionEngine::dixo:
        if (auth.accessToken()) {
            log()(QStringLiteral("Provider: ServerProvider loaded"));
            return {std::make_shared<ServerProvider>(auth), name, {}, false};
        }
        log()(QStringLiteral("Provider: nil (dixo engine, not logged in)"));
        return {nullptr, name, kSignIn, false};
    case TranscriptionEngine::mistral:
        return mistral(auth, false);
    // These three share the code below and differ only in what EngineSettings returns for them.
    case TranscriptionEngine::openai:
    case TranscriptionEngine::groq:
    case TranscriptionEngine::custom:
        break;
    }
    // The address is checked before the key, so when both are missing the user is told about the
    // address first.
    const auto base = EngineSettings::transcriptionBaseUrl(*engine);
    if (!base) {
        log()(QStringLiteral("Provider: nil (%1 without a usable address)").arg(name));
        return {nullptr, name,
                QStringLiteral("Falta la dirección del motor de transcripción: indícala en Ajustes → Motores."), false};
    }
    const auto key = storedEngineKey(auth.store(), EngineSettings::kTranscriptionKeyName);
    // An engine that needs no key passes here without one, and the provider is then built with an
    // empty optional.
    if (!key && EngineSettings::needsKey(*engine)) {
        log()(QStringLiteral("Provider: nil (%1 without API key)").arg(name));
        return {nullptr, name,
                QStringLiteral("Falta la API key del motor de transcripción: guárdala en Ajustes → Motores."), false};
    }
    const QUrl endpoint = AppConfig::join(*base, QStringLiteral("/audio/transcriptions"));
    log()(QStringLiteral("Provider: OpenAICompatibleProvider loaded (%1)").arg(name));
    // The last field can be true only in this return, when the endpoint is a loopback address; the
    // other returns set it to false.
    return {std::make_shared<OpenAICompatibleProvider>(key, EngineSettings::transcriptionModel(*engine), endpoint,
                                                       EngineSettings::language()),
            name, {}, EngineSettings::isLoopback(endpoint)};
}

ImproverChoice chooseImprover(AuthService &auth)
{
    const auto engine = EngineSettings::improvementEngine();
    // An engine other than dixo is used only when it has a base address. No choice, the dixo
    // engine and an engine without an address all reach the last return, where being signed in
    // decides the flag.
    if (engine && *engine != ImprovementEngine::dixo) {
        const QString name = EngineSettings::name(*engine);
        if (const auto base = EngineSettings::improvementBaseUrl(*engine)) {
            const auto key = storedEngineKey(auth.store(), EngineSettings::kImprovementKeyName);
            const bool keyRequired = EngineSettings::needsKey(*engine);
            const QUrl endpoint = AppConfig::join(*base, QStringLiteral("/chat/completions"));
            // The improver is built even when a required key is missing, and the last field then
            // tells the caller. No key and none required gives true; no key but one required gives
            // false.
            return {std::make_shared<ChatCompletionsImprover>(key, EngineSettings::improvementModel(*engine), endpoint,
                                                              keyRequired),
                    name, key.has_value() || !keyRequired};
        }
    }
    return {std::make_shared<OpenRouterService>(auth), QStringLiteral("dixo"), auth.accessToken().has_value()};
}

} // namespace dixo
