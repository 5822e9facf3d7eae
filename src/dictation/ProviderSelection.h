#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace dixo {

class AuthService;
class SecureStore;
class TranscriptionProvider;

inline constexpr auto kMistralModel = "voxtral-mini-latest";
inline constexpr auto kMistralTranscriptionPath = "/v1/audio/transcriptions";

// The Mistral API key: the stored setting "dixo_mistral_api_key", then MISTRAL_API_KEY.
// Empty values do not count; anything else is used unchanged.
std::optional<QString> resolveAPIKey(SecureStore &store);

// The batch provider for the next recordings: the service when signed in, else Mistral
// when a key exists, else none. Writes the choice to the controller's log.
std::shared_ptr<TranscriptionProvider> chooseProvider(AuthService &auth);

} // namespace dixo
