#pragma once

#include "support/TestService.h"

#include <QJsonObject>
#include <QStringList>

namespace dixo::test {

// OpenAI-compatible "/v1/audio/transcriptions" and "/v1/chat/completions" on a TestService.
// Each checks what it receives as such a server would (fields and their order, headers,
// model, key) and answers 400 or 401 with the reason when something is off; otherwise the
// scripted text. Broken answers are scripted on the service's queues, which come first.
class OpenAICompatibleEndpoints
{
public:
    explicit OpenAICompatibleEndpoints(TestService &service, QString prefix = QStringLiteral("/v1"));

    QString transcriptionPath() const { return m_prefix + QStringLiteral("/audio/transcriptions"); }
    QString chatPath() const { return m_prefix + QStringLiteral("/chat/completions"); }
    // The base address as a user enters it, ending in the prefix.
    QString baseUrl() const;

    // What a correct request must carry; an empty key means no Authorization header at all.
    QByteArray expectedKey;
    QString expectedTranscriptionModel = QStringLiteral("whisper-1");
    QString expectedChatModel = QStringLiteral("gpt-4o-mini");

    QString transcriptionText = QStringLiteral("hola desde el servidor");
    QString chatText = QStringLiteral("Hola desde el servidor.");

    // Form field names of every transcription request, in order; the chat bodies received.
    QList<QStringList> transcriptionFields;
    QList<QJsonObject> chatBodies;
    // The reasons given for refused requests.
    QStringList refusals;

private:
    ScriptedAnswer transcription(const RecordedRequest &request);
    ScriptedAnswer chat(const RecordedRequest &request);
    ScriptedAnswer refuse(int status, const QString &reason);
    std::optional<ScriptedAnswer> checkKey(const RecordedRequest &request);

    TestService &m_service;
    QString m_prefix;
};

} // namespace dixo::test
