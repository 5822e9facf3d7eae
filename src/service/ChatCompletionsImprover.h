#pragma once

#include "service/TextImprover.h"

#include <QUrl>

#include <optional>

namespace dixo {

// Improves a text through an OpenAI-compatible "/chat/completions" endpoint (OpenRouter,
// OpenAI, Mistral, a local server such as Ollama) with our own instructions per mode.
class ChatCompletionsImprover final : public TextImprover
{
public:
    ChatCompletionsImprover(std::optional<QString> apiKey, QString model, QUrl endpoint, bool keyRequired)
        : m_apiKey(std::move(apiKey)), m_model(std::move(model)), m_endpoint(std::move(endpoint)),
          m_keyRequired(keyRequired)
    {
    }

    // Throws ImprovementError and TransportError.
    QCoro::Task<QString> improve(QString text, int creativity, QString mode) override;

    const QString &model() const { return m_model; }
    const QUrl &endpoint() const { return m_endpoint; }

private:
    std::optional<QString> m_apiKey;
    QString m_model;
    QUrl m_endpoint;
    bool m_keyRequired;
};

} // namespace dixo
