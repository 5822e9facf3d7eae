#pragma once

#include "transcription/TranscriptionProvider.h"

#include <QUrl>

#include <optional>

namespace dixo {

// Uploads the recording to an OpenAI-compatible "/audio/transcriptions" endpoint (OpenAI,
// Groq, a whisper server on this machine): the form fields "model", "file" and, when a
// language is given, "language". Without a key no Authorization header is sent.
class OpenAICompatibleProvider final : public TranscriptionProvider
{
public:
    // Each endpoint states its own limit in its answer; this only keeps absurd inputs out.
    static constexpr qint64 kMaxFileBytes = qint64(2) * 1024 * 1024 * 1024;

    OpenAICompatibleProvider(std::optional<QString> apiKey, QString model, QUrl endpoint,
                             std::optional<QString> language = std::nullopt)
        : m_apiKey(std::move(apiKey)), m_model(std::move(model)), m_endpoint(std::move(endpoint)),
          m_language(std::move(language))
    {
    }

    QCoro::Task<QString> transcribe(QString audioFilePath) override;

    // The one upload of every OpenAI-style transcription API, Mistral's included: the fields
    // "model", "file" (streamed from the recording) and, when given, "language".
    static QCoro::Task<QString> upload(QUrl endpoint, std::optional<QString> apiKey, QString model,
                                       std::optional<QString> language, QString audioFilePath,
                                       qint64 maxFileBytes);

    const QString &model() const { return m_model; }
    const QUrl &endpoint() const { return m_endpoint; }
    const std::optional<QString> &language() const { return m_language; }
    bool hasKey() const { return m_apiKey.has_value(); }

private:
    std::optional<QString> m_apiKey;
    QString m_model;
    QUrl m_endpoint;
    std::optional<QString> m_language;
};

} // namespace dixo
