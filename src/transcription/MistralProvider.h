#pragma once

#include "transcription/TranscriptionProvider.h"

#include <QUrl>

namespace dixo {

// Uploads the recording straight to the Mistral transcription API with the user's own key.
class MistralProvider final : public TranscriptionProvider
{
public:
    // Mistral's own upload limit.
    static constexpr qint64 kMaxFileBytes = qint64(512) * 1024 * 1024;

    MistralProvider(QString apiKey, QString model, QUrl endpoint)
        : m_apiKey(std::move(apiKey)), m_model(std::move(model)), m_endpoint(std::move(endpoint))
    {
    }

    QCoro::Task<QString> transcribe(QString audioFilePath) override;

    const QString &model() const { return m_model; }
    const QUrl &endpoint() const { return m_endpoint; }
    // For the provider choice's own checks; never logged or shown.
    const QString &apiKey() const { return m_apiKey; }

private:
    QString m_apiKey;
    QString m_model;
    QUrl m_endpoint;
};

} // namespace dixo
