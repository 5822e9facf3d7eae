#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace dixo {

class AuthService;
class SecureStore;
class TextImprover;
class TranscriptionProvider;

inline constexpr auto kMistralModel = "voxtral-mini-latest";
inline constexpr auto kMistralTranscriptionPath = "/v1/audio/transcriptions";

// The Mistral API key: the stored setting "dixo_mistral_api_key", then MISTRAL_API_KEY.
// Empty values do not count; anything else is used unchanged.
std::optional<QString> resolveAPIKey(SecureStore &store);

// A key of an engine other than Mistral, from the secure store only ("dixo_" + keyName).
std::optional<QString> storedEngineKey(SecureStore &store, const char *keyName);

struct ProviderChoice
{
    std::shared_ptr<TranscriptionProvider> provider;
    QString engine;        // "dixo", "mistral", "openai", "groq", "custom"
    QString unavailable;   // why there is none, for the user
    bool loopback = false; // the engine runs on this machine
};

// The batch provider for the next recordings. With the engine setting untouched: the service
// when signed in, else Mistral when a key exists, else none. A chosen engine is used alone.
// Writes the choice to the controller's log.
ProviderChoice chooseProvider(AuthService &auth);

struct ImproverChoice
{
    std::shared_ptr<TextImprover> improver;   // always set: the service's answers when nothing else
    QString engine;
    bool available = false;                   // worth asking automatically after a dictation
};

ImproverChoice chooseImprover(AuthService &auth);

} // namespace dixo
