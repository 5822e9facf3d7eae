/*
 * Turns stored text settings into typed engine choices, addresses, model names and behaviour
 * switches. The getters read through value(), which puts the environment before the settings file,
 * and then parse the text or fall back to a per-engine default. Text that names no known engine,
 * usable address or number of days is logged once and dropped. Callers pick an engine first and
 * pass it to the address, model and key functions, which do not look up the chosen engine
 * themselves.
 */
#include "common/EngineSettings.h"

#include "common/AppConfig.h"
#include "common/DiagnosticLog.h"
#include "common/UserDefaults.h"

#include <QHostAddress>
#include <QLocale>
#include <QMutex>
#include <QSet>

namespace dixo::EngineSettings {

namespace {

// The environment wins over the settings file; an empty value counts as unset.
std::optional<QString> value(const char *envName, const QString &settingKey)
{
    // A null name marks a setting that has no environment override.
    if (envName) {
        if (const QByteArray env = qgetenv(envName); !env.isEmpty())
            return QString::fromUtf8(env).trimmed();
    }
    if (const auto stored = UserDefaults::string(settingKey); stored && !stored->trimmed().isEmpty())
        return stored->trimmed();
    return std::nullopt;
}

// The message itself is the key, so a fixed text appears once per process even if the setting
// later changes to another bad value. The mutex lets several threads report at the same time.
void reportOnce(const QString &what)
{
    static QMutex mutex;
    static QSet<QString> reported;
    QMutexLocker lock(&mutex);
    if (reported.contains(what))
        return;
    reported.insert(what);
    DiagnosticLog::append(QStringLiteral("Settings"), what);
}

// The source is named in the log but the rejected text is not, since an address may contain a
// password.
std::optional<QUrl> usableUrl(const QString &text, const QString &source)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty()
        && url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment())
        return url;
    reportOnce(QStringLiteral("Ignoring %1: not an absolute http(s) address").arg(source));
    return std::nullopt;
}

} // namespace

// These names are also the spellings the parser accepts, so renaming one makes existing settings
// unknown. The switch has no default label, which lets the compiler warn about an engine added
// without a name.
QString name(TranscriptionEngine engine)
{
    switch (engine) {
    case TranscriptionEngine::dixo: return QStringLiteral("dixo");
    case TranscriptionEngine::mistral: return QStringLiteral("mistral");
    case TranscriptionEngine::openai: return QStringLiteral("openai");
    case TranscriptionEngine::groq: return QStringLiteral("groq");
    case TranscriptionEngine::custom: return QStringLiteral("custom");
    }
    return {};
}

QString name(ImprovementEngine engine)
{
    switch (engine) {
    case ImprovementEngine::dixo: return QStringLiteral("dixo");
    case ImprovementEngine::openrouter: return QStringLiteral("openrouter");
    case ImprovementEngine::openai: return QStringLiteral("openai");
    case ImprovementEngine::mistral: return QStringLiteral("mistral");
    case ImprovementEngine::ollama: return QStringLiteral("ollama");
    case ImprovementEngine::custom: return QStringLiteral("custom");
    }
    return {};
}

// Matches against name() without regard to case, so "Groq" gives groq. The list is written by
// hand: an engine missing from it cannot be chosen, even if it has a name.
std::optional<TranscriptionEngine> parseTranscriptionEngine(const QString &text)
{
    for (auto engine : {TranscriptionEngine::dixo, TranscriptionEngine::mistral, TranscriptionEngine::openai,
                        TranscriptionEngine::groq, TranscriptionEngine::custom}) {
        if (text.compare(name(engine), Qt::CaseInsensitive) == 0)
            return engine;
    }
    return std::nullopt;
}

std::optional<ImprovementEngine> parseImprovementEngine(const QString &text)
{
    for (auto engine : {ImprovementEngine::dixo, ImprovementEngine::openrouter, ImprovementEngine::openai,
                        ImprovementEngine::mistral, ImprovementEngine::ollama, ImprovementEngine::custom}) {
        if (text.compare(name(engine), Qt::CaseInsensitive) == 0)
            return engine;
    }
    return std::nullopt;
}

std::optional<TranscriptionEngine> transcriptionEngine()
{
    const auto text = value("DIXO_TRANSCRIPTION_ENGINE", QStringLiteral("transcription_engine"));
    if (!text)
        return std::nullopt;
    const auto engine = parseTranscriptionEngine(*text);
    // Unset and unknown both return none, but only unknown text is logged.
    if (!engine)
        reportOnce(QStringLiteral("Ignoring transcription_engine: unknown engine"));
    return engine;
}

std::optional<ImprovementEngine> improvementEngine()
{
    const auto text = value("DIXO_IMPROVEMENT_ENGINE", QStringLiteral("improvement_engine"));
    if (!text)
        return std::nullopt;
    const auto engine = parseImprovementEngine(*text);
    if (!engine)
        reportOnce(QStringLiteral("Ignoring improvement_engine: unknown engine"));
    return engine;
}

// An empty result means the engine has no built-in address here; transcriptionBaseUrl turns that
// into none.
QString presetTranscriptionUrl(TranscriptionEngine engine)
{
    switch (engine) {
    case TranscriptionEngine::openai: return QStringLiteral("https://api.openai.com/v1");
    case TranscriptionEngine::groq: return QStringLiteral("https://api.groq.com/openai/v1");
    default: return {};
    }
}

// Unlike the transcription presets, this table has an entry for mistral, because
// improvementBaseUrl excludes only dixo.
QString presetImprovementUrl(ImprovementEngine engine)
{
    switch (engine) {
    case ImprovementEngine::openrouter: return QStringLiteral("https://openrouter.ai/api/v1");
    case ImprovementEngine::openai: return QStringLiteral("https://api.openai.com/v1");
    case ImprovementEngine::mistral: return QStringLiteral("https://api.mistral.ai/v1");
    case ImprovementEngine::ollama: return QStringLiteral("http://127.0.0.1:11434/v1");
    default: return {};
    }
}

QString defaultTranscriptionModel(TranscriptionEngine engine)
{
    switch (engine) {
    case TranscriptionEngine::mistral: return QStringLiteral("voxtral-mini-latest");
    case TranscriptionEngine::openai: return QStringLiteral("gpt-4o-mini-transcribe");
    case TranscriptionEngine::groq: return QStringLiteral("whisper-large-v3-turbo");
    // A custom server has no known model, so this is just a starting name that the model setting
    // can replace.
    case TranscriptionEngine::custom: return QStringLiteral("whisper-1");
    case TranscriptionEngine::dixo: return {};
    }
    return {};
}

QString defaultImprovementModel(ImprovementEngine engine)
{
    switch (engine) {
    case ImprovementEngine::openrouter: return QStringLiteral("openai/gpt-4o-mini");
    case ImprovementEngine::openai: return QStringLiteral("gpt-4o-mini");
    case ImprovementEngine::mistral: return QStringLiteral("mistral-small-latest");
    case ImprovementEngine::ollama: return QStringLiteral("llama3.2");
    case ImprovementEngine::custom: return QStringLiteral("gpt-4o-mini");
    case ImprovementEngine::dixo: return {};
    }
    return {};
}

// The setting is not tied to one engine: with openai chosen and transcription_url set, requests go
// to the set address instead of the preset. A custom engine has no preset, so without the setting
// it gets none.
std::optional<QUrl> transcriptionBaseUrl(TranscriptionEngine engine)
{
    // Returns before the setting is read, so transcription_url has no effect on these two engines.
    if (engine == TranscriptionEngine::dixo || engine == TranscriptionEngine::mistral)
        return std::nullopt;
    // A setting that is present but unusable gives none and does not fall back to the preset, so
    // audio is not sent to a server the user meant to replace.
    if (const auto text = value("DIXO_TRANSCRIPTION_URL", QStringLiteral("transcription_url")))
        return usableUrl(*text, QStringLiteral("transcription_url"));
    const QString preset = presetTranscriptionUrl(engine);
    if (preset.isEmpty())
        return std::nullopt;
    return QUrl(preset);
}

std::optional<QUrl> improvementBaseUrl(ImprovementEngine engine)
{
    if (engine == ImprovementEngine::dixo)
        return std::nullopt;
    // As for transcription, a bad address here gives none even when the engine has a preset.
    if (const auto text = value("DIXO_IMPROVEMENT_URL", QStringLiteral("improvement_url")))
        return usableUrl(*text, QStringLiteral("improvement_url"));
    const QString preset = presetImprovementUrl(engine);
    if (preset.isEmpty())
        return std::nullopt;
    return QUrl(preset);
}

// One model setting serves all engines, so a name set for one engine still applies after switching
// to another. Only when it is unset does the default follow the engine.
QString transcriptionModel(TranscriptionEngine engine)
{
    return value("DIXO_TRANSCRIPTION_MODEL", QStringLiteral("transcription_model"))
        .value_or(defaultTranscriptionModel(engine));
}

QString improvementModel(ImprovementEngine engine)
{
    return value("DIXO_IMPROVEMENT_MODEL", QStringLiteral("improvement_model")).value_or(defaultImprovementModel(engine));
}

// False for dixo and custom, so a custom server can be used without a key.
bool needsKey(TranscriptionEngine engine)
{
    return engine == TranscriptionEngine::mistral || engine == TranscriptionEngine::openai
        || engine == TranscriptionEngine::groq;
}

// Also false for ollama, whose preset address is on this machine.
bool needsKey(ImprovementEngine engine)
{
    return engine == ImprovementEngine::openrouter || engine == ImprovementEngine::openai
        || engine == ImprovementEngine::mistral;
}

std::optional<QString> language()
{
    if (const auto text = value(nullptr, QStringLiteral("language"))) {
        // "auto" returns at once, so it also turns off the fallback to the desktop's language.
        if (text->compare(u"auto", Qt::CaseInsensitive) == 0)
            return std::nullopt;
        return *text;
    }
    const QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C)
        return std::nullopt;
    // A Spanish desktop gives "es". A language without a two-letter code gives an empty string,
    // which becomes no hint.
    const QString code = QLocale::languageToCode(locale.language(), QLocale::ISO639Part1);
    if (code.isEmpty())
        return std::nullopt;
    return code;
}

// The caller says whether the engine is on this machine. With "local" or "true" the answer equals
// loopback, with "always" it is true in both cases, and any other text counts as off.
bool retranscribeLive(bool loopback)
{
    const auto text = value(nullptr, QStringLiteral("live_retranscribe"));
    if (!text)
        return false;
    if (text->compare(u"always", Qt::CaseInsensitive) == 0)
        return true;
    return loopback && (text->compare(u"local", Qt::CaseInsensitive) == 0 || text->compare(u"true", Qt::CaseInsensitive) == 0);
}

// Only "false", "no" and "0" turn it off; unset or any other text leaves it on.
bool autoImprove()
{
    const auto text = value(nullptr, QStringLiteral("auto_improve"));
    return !text || !(text->compare(u"false", Qt::CaseInsensitive) == 0 || *text == u"0"
                      || text->compare(u"no", Qt::CaseInsensitive) == 0);
}

// None means no limit, not a missing setting: unset gives 30, "always" gives none and "0" gives 0.
// Callers must keep none and 0 apart, as they are opposites.
std::optional<int> historyDays()
{
    const auto text = value(nullptr, QStringLiteral("history_days"));
    if (!text)
        return 30;
    if (text->compare(u"always", Qt::CaseInsensitive) == 0)
        return std::nullopt;
    bool ok = false;
    const int days = text->toInt(&ok);
    // "-5", "ten" and a number too large for an int all end here and give the default of 30 days.
    if (!ok || days < 0) {
        reportOnce(QStringLiteral("Ignoring history_days: not a number of days or \"always\""));
        return 30;
    }
    return days;
}

bool isLoopback(const QUrl &url)
{
    const QString host = url.host();
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace dixo::EngineSettings
