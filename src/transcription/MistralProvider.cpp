/*
 * Passes the recording to the shared OpenAI-style upload with the user's key, no language and a
 * limit of 536,870,912 bytes.
 */
#include "transcription/MistralProvider.h"

#include "transcription/OpenAICompatibleProvider.h"

namespace dixo {

QCoro::Task<QString> MistralProvider::transcribe(QString audioFilePath)
{
    co_return co_await OpenAICompatibleProvider::upload(m_endpoint, m_apiKey, m_model, std::nullopt,
                                                        std::move(audioFilePath), kMaxFileBytes);
}

} // namespace dixo
