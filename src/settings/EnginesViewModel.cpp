/*
 * Backs the engines page with values read from the settings and the key store on each call, so the
 * object caches only the test lines and a counter of running tests. Setters funnel into write()
 * and key changes into saveKey(); both end in settingsChanged(), which refreshes the page and then
 * tells the owner. The test buttons start coroutines that pick an engine with the current
 * settings, make one request and show the outcome through runTest(). The pickers work by list
 * position, so the engine lists and the name lists must keep the same order.
 */
#include "settings/EnginesViewModel.h"

#include "common/EngineSettings.h"
#include "common/Error.h"
#include "common/UserDefaults.h"
#include "dictation/ProviderSelection.h"
#include "platform/SecureStore.h"
#include "service/AuthService.h"
#include "service/TextImprover.h"
#include "transcription/TranscriptionProvider.h"

#include <QDir>
#include <QLocale>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QtEndian>

#include <cmath>

namespace dixo {

namespace {

// Index 0 of the transcription picker leaves the setting untouched: the default rule.
const QList<std::optional<TranscriptionEngine>> kTranscription{
    std::nullopt, TranscriptionEngine::dixo, TranscriptionEngine::mistral, TranscriptionEngine::openai,
    TranscriptionEngine::groq, TranscriptionEngine::custom};
// Positions match improvementEngineNames(). Dixo has to stay first: index 0 is also what an unset
// setting reads as, and setImprovementIndex() stores it by clearing the key.
const QList<ImprovementEngine> kImprovement{ImprovementEngine::dixo, ImprovementEngine::openrouter,
                                            ImprovementEngine::openai, ImprovementEngine::mistral,
                                            ImprovementEngine::ollama, ImprovementEngine::custom};

// A missing setting and an empty one look the same to callers: both give an empty string.
QString stored(const QString &key)
{
    return UserDefaults::string(key).value_or(QString());
}

// Appends the lowest `size` bytes of value, least significant first, as WAV headers and samples
// need. 16000 is 0x3E80, so with size 4 it becomes 80 3E 00 00.
void appendLe(QByteArray &bytes, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

} // namespace

EnginesViewModel::EnginesViewModel(AuthService &auth, QObject *parent) : QObject(parent), m_auth(auth) {}

QStringList EnginesViewModel::transcriptionEngineNames() const
{
    // One name for each entry of kTranscription, in the same order; a new engine needs both lists
    // changed together.
    return {QStringLiteral("Automático (cuenta o Mistral)"), QStringLiteral("Dixo"), QStringLiteral("Mistral"),
            QStringLiteral("OpenAI"), QStringLiteral("Groq"), QStringLiteral("Servidor compatible con OpenAI")};
}

QStringList EnginesViewModel::improvementEngineNames() const
{
    return {QStringLiteral("Dixo"), QStringLiteral("OpenRouter"), QStringLiteral("OpenAI"), QStringLiteral("Mistral"),
            QStringLiteral("Ollama (este equipo)"), QStringLiteral("Servidor compatible con OpenAI")};
}

int EnginesViewModel::transcriptionIndex() const
{
    const auto engine = EngineSettings::parseTranscriptionEngine(stored(QStringLiteral("transcription_engine")));
    return engine ? int(kTranscription.indexOf(engine)) : 0;
}

void EnginesViewModel::setTranscriptionIndex(int index)
{
    if (index < 0 || index >= kTranscription.size() || index == transcriptionIndex())
        return;
    const auto engine = kTranscription[index];
    // Index 0 has no engine, so an empty string goes to write(), which removes the setting.
    write(QStringLiteral("transcription_engine"), engine ? EngineSettings::name(*engine) : QString());
}

int EnginesViewModel::improvementIndex() const
{
    const auto engine = EngineSettings::parseImprovementEngine(stored(QStringLiteral("improvement_engine")));
    return engine ? int(kImprovement.indexOf(*engine)) : 0;
}

void EnginesViewModel::setImprovementIndex(int index)
{
    if (index < 0 || index >= kImprovement.size() || index == improvementIndex())
        return;
    write(QStringLiteral("improvement_engine"), index == 0 ? QString() : EngineSettings::name(kImprovement[index]));
}

QString EnginesViewModel::transcriptionUrl() const { return stored(QStringLiteral("transcription_url")); }
void EnginesViewModel::setTranscriptionUrl(const QString &url) { write(QStringLiteral("transcription_url"), url); }
QString EnginesViewModel::transcriptionModel() const { return stored(QStringLiteral("transcription_model")); }
void EnginesViewModel::setTranscriptionModel(const QString &model) { write(QStringLiteral("transcription_model"), model); }
QString EnginesViewModel::improvementUrl() const { return stored(QStringLiteral("improvement_url")); }
void EnginesViewModel::setImprovementUrl(const QString &url) { write(QStringLiteral("improvement_url"), url); }
QString EnginesViewModel::improvementModel() const { return stored(QStringLiteral("improvement_model")); }
void EnginesViewModel::setImprovementModel(const QString &model) { write(QStringLiteral("improvement_model"), model); }

QString EnginesViewModel::transcriptionUrlHint() const
{
    // value() gives an empty optional for an index outside the list, where operator[] would need a
    // valid one.
    const auto engine = kTranscription.value(transcriptionIndex());
    if (!engine)
        return {};
    const QString preset = EngineSettings::presetTranscriptionUrl(*engine);
    // An engine without a preset address gets a local example, to show the form expected.
    return preset.isEmpty() ? QStringLiteral("http://127.0.0.1:8080/v1") : preset;
}

QString EnginesViewModel::transcriptionModelHint() const
{
    const auto engine = kTranscription.value(transcriptionIndex());
    return engine ? EngineSettings::defaultTranscriptionModel(*engine) : QString();
}

QString EnginesViewModel::improvementUrlHint() const
{
    const ImprovementEngine engine = kImprovement.value(improvementIndex());
    const QString preset = EngineSettings::presetImprovementUrl(engine);
    return preset.isEmpty() ? QStringLiteral("http://127.0.0.1:8080/v1") : preset;
}

QString EnginesViewModel::improvementModelHint() const
{
    return EngineSettings::defaultImprovementModel(kImprovement.value(improvementIndex()));
}

bool EnginesViewModel::transcriptionHasUrl() const
{
    const auto engine = kTranscription.value(transcriptionIndex());
    // Mistral is left out here but not in transcriptionHasKey(): it takes a key, yet its address
    // cannot be edited.
    return engine && *engine != TranscriptionEngine::dixo && *engine != TranscriptionEngine::mistral;
}

bool EnginesViewModel::transcriptionHasKey() const
{
    const auto engine = kTranscription.value(transcriptionIndex());
    return engine && *engine != TranscriptionEngine::dixo;
}

bool EnginesViewModel::improvementHasUrl() const
{
    return improvementIndex() != 0;
}

// Mistral has an entry of its own; the other choices share one. Moving from OpenAI to Groq
// therefore keeps showing, and overwriting, the same stored key.
QString EnginesViewModel::transcriptionKeyName() const
{
    const auto engine = kTranscription.value(transcriptionIndex());
    if (engine && *engine == TranscriptionEngine::mistral)
        return QStringLiteral("dixo_mistral_api_key");
    return QStringLiteral("dixo_") + QString::fromLatin1(EngineSettings::kTranscriptionKeyName);
}

bool EnginesViewModel::transcriptionKeyStored() const
{
    const auto key = m_auth.store().read(transcriptionKeyName());
    return key && !key->isEmpty();
}

bool EnginesViewModel::improvementKeyStored() const
{
    const auto key = m_auth.store().read(QStringLiteral("dixo_") + QString::fromLatin1(EngineSettings::kImprovementKeyName));
    return key && !key->isEmpty();
}

QString EnginesViewModel::language() const { return stored(QStringLiteral("language")); }
void EnginesViewModel::setLanguage(const QString &language) { write(QStringLiteral("language"), language); }

QString EnginesViewModel::languageHint() const
{
    const QLocale::Language language = QLocale::system().language();
    // The C locale names no real language, and some languages have no two-letter code; both cases
    // fall back to "auto".
    const QString code = language == QLocale::C ? QString() : QLocale::languageToCode(language, QLocale::ISO639Part1);
    return code.isEmpty() ? QStringLiteral("auto") : code;
}

bool EnginesViewModel::autoImprove() const { return EngineSettings::autoImprove(); }
// Only "false" is ever written; switching on removes the setting, so on is the unset state.
void EnginesViewModel::setAutoImprove(bool on) { write(QStringLiteral("auto_improve"), on ? QString() : QStringLiteral("false")); }

// Stores a trimmed value, or removes the key when nothing is left. An unchanged value returns
// early, without a signal or a provider reload: with "es" stored, " es " does nothing.
void EnginesViewModel::write(const QString &key, const QString &value)
{
    const QString trimmed = value.trimmed();
    if (trimmed == stored(key))
        return;
    if (trimmed.isEmpty())
        UserDefaults::remove(key);
    else
        UserDefaults::setString(key, trimmed);
    settingsChanged();
}

void EnginesViewModel::settingsChanged()
{
    // The page is notified first; the callback is optional and may be unset.
    Q_EMIT changed();
    if (reloadProvider)
        reloadProvider();
}

bool EnginesViewModel::saveKey(const QString &name, const QString &key)
{
    const QString value = key.trimmed();
    const bool ok = value.isEmpty() ? m_auth.store().remove(name) : m_auth.store().write(name, value);
    // Announced even when the store refused, so the page reads again whether a key is present.
    settingsChanged();
    return ok;
}

bool EnginesViewModel::saveTranscriptionKey(const QString &key)
{
    return saveKey(transcriptionKeyName(), key);
}

bool EnginesViewModel::saveImprovementKey(const QString &key)
{
    return saveKey(QStringLiteral("dixo_") + QString::fromLatin1(EngineSettings::kImprovementKeyName), key);
}

// Builds the 44-byte header and 16000 two-byte samples by hand. The data takes 32000 bytes, the
// RIFF size field is 36 + 32000 = 32036, and the whole file is 32044 bytes. Changing the rate also
// changes the sample count, since the tone lasts one second.
QByteArray EnginesViewModel::toneWav()
{
    constexpr quint32 rate = 16000;
    constexpr quint32 samples = rate;
    QByteArray wav;
    wav += "RIFF";
    appendLe(wav, 36 + samples * 2, 4);
    wav += "WAVEfmt ";
    appendLe(wav, 16, 4);
    appendLe(wav, 1, 2);          // PCM
    appendLe(wav, 1, 2);          // mono
    appendLe(wav, rate, 4);
    // Bytes per second, then bytes per sample frame, then bits per sample; all three follow from
    // 16-bit mono and must change together.
    appendLe(wav, rate * 2, 4);
    appendLe(wav, 2, 2);
    appendLe(wav, 16, 2);
    wav += "data";
    appendLe(wav, samples * 2, 4);
    for (quint32 i = 0; i < samples; ++i) {
        const double value = 0.3 * std::sin(2 * M_PI * 440.0 * double(i) / rate);
        // The peak is about 0.3 * 32767 = 9830, well inside 16 bits. Going through qint16 and
        // quint16 keeps the two's complement pattern of negative samples: -1 becomes FF FF.
        appendLe(wav, quint32(quint16(qint16(value * 32767))), 2);
    }
    return wav;
}

void EnginesViewModel::testTranscription()
{
    // The returned task is dropped; the coroutine carries on by itself and reports through
    // testChanged.
    runTranscriptionTest();
}

void EnginesViewModel::testImprovement()
{
    runImprovementTest();
}

QCoro::Task<void> EnginesViewModel::runTranscriptionTest()
{
    const ProviderChoice choice = chooseProvider(m_auth);
    if (!choice.provider) {
        // No test has started yet, so the reason is shown without touching m_testing.
        showTest(m_transcriptionTest, choice.unavailable, true);
        co_return;
    }
    // The file and the provider live in this frame until the answer is in.
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/dixo-tone-XXXXXX.wav"));
    if (!file.open()) {
        showTest(m_transcriptionTest, QStringLiteral("No se pudo crear el sonido de prueba."), true);
        co_return;
    }
    file.write(toneWav());
    // The provider gets only the file name, so buffered bytes must reach the file before it reads.
    file.flush();
    co_await runTest(m_transcriptionTest, choice.provider->transcribe(file.fileName()), [](const QString &text) {
        // An empty transcript still counts as success, because a pure tone holds no words.
        return text.trimmed().isEmpty() ? QStringLiteral("Funciona (el tono no tiene palabras).")
                                        : QStringLiteral("Funciona: «%1»").arg(text.trimmed());
    });
}

QCoro::Task<void> EnginesViewModel::runImprovementTest()
{
    // Kept in this frame so that the improver outlives the request awaited below.
    const ImproverChoice choice = chooseImprover(m_auth);
    co_await runTest(m_improvementTest, choice.improver->improve(QStringLiteral("Hola"), 3, QStringLiteral("text")),
                     [](const QString &text) { return QStringLiteral("Funciona: «%1»").arg(text.trimmed()); });
}

QCoro::Task<void> EnginesViewModel::runTest(TestLine &line, QCoro::Task<QString> answer,
                                            std::function<QString(const QString &)> describe)
{
    // The page's model may be destroyed while the answer is pending. `line` is a member of it, so
    // after the await neither may be touched until this pointer has been checked.
    QPointer<EnginesViewModel> self(this);
    // A counter, not a flag, because both tests can run at once: it goes 1, 2, 1, 0 and testing()
    // stays true until the last one ends. It changes before showTest() each time, since the signal
    // sent there also announces testing().
    ++m_testing;
    showTest(line, QStringLiteral("Probando…"), false);
    QString result;
    bool failed = false;
    try {
        // A failure inside the engine's coroutine is rethrown by this await, so it lands in the
        // catch below even if it happened before runTest() began.
        result = describe(co_await std::move(answer));
    } catch (const Error &error) {
        result = error.description();
        failed = true;
    }
    if (!self)
        co_return;
    --m_testing;
    showTest(line, result, failed);
}

void EnginesViewModel::showTest(TestLine &line, const QString &text, bool failed)
{
    line = {text, failed};
    Q_EMIT testChanged();
}

} // namespace dixo
