#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace dixo {

enum class TranscriptionEngine { dixo, mistral, openai, groq, custom };
enum class ImprovementEngine { dixo, openrouter, openai, mistral, ollama, custom };

// The user's choice of engines and what goes with them. Each setting lives in dixo.conf and
// has an environment override (DIXO_ + the name in capitals) where the README names one.
namespace EngineSettings {

inline constexpr auto kTranscriptionKeyName = "transcription_api_key";   // "dixo_" + this
inline constexpr auto kImprovementKeyName = "improvement_api_key";

QString name(TranscriptionEngine engine);
QString name(ImprovementEngine engine);
std::optional<TranscriptionEngine> parseTranscriptionEngine(const QString &text);
std::optional<ImprovementEngine> parseImprovementEngine(const QString &text);

// None while the setting is untouched (the default choice rule applies) or unknown.
std::optional<TranscriptionEngine> transcriptionEngine();
std::optional<ImprovementEngine> improvementEngine();

// The base address ending in "/v1" (the setting, else the engine's own); none when the engine
// has no usable one. The service and Mistral engines use their own addresses instead.
std::optional<QUrl> transcriptionBaseUrl(TranscriptionEngine engine);
std::optional<QUrl> improvementBaseUrl(ImprovementEngine engine);
QString transcriptionModel(TranscriptionEngine engine);
QString improvementModel(ImprovementEngine engine);
QString defaultTranscriptionModel(TranscriptionEngine engine);
QString defaultImprovementModel(ImprovementEngine engine);
QString presetTranscriptionUrl(TranscriptionEngine engine);
QString presetImprovementUrl(ImprovementEngine engine);
// Whether the engine refuses requests without a key (the cloud APIs).
bool needsKey(TranscriptionEngine engine);
bool needsKey(ImprovementEngine engine);

// The language hint sent with a transcription: the setting "language" ("auto" sends none),
// else the desktop's language; none for the C locale.
std::optional<QString> language();
// "live_retranscribe": "local" sends the growing recording again every few seconds to an
// engine on this machine, "always" to any engine; off unless set.
bool retranscribeLive(bool loopback);
// "auto_improve": on unless set to false.
bool autoImprove();
// "history_days": days to keep dictations; 0 keeps none, none keeps them all. Default 30.
std::optional<int> historyDays();

// Whether the address names this machine: such an engine costs nothing to ask again.
bool isLoopback(const QUrl &url);

} // namespace EngineSettings

} // namespace dixo
