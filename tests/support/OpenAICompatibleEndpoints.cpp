/*
 * Answers transcription and chat requests as a strict server would, so that a client's mistake
 * shows up as an HTTP error. The constructor hooks both paths into the TestService; a request then
 * passes the method check, the key check and the checks of its body, in that order, and the first
 * failure decides the answer. Refusals, form field names and chat bodies are collected for the
 * test to inspect. A request that passes gets the scripted text in the JSON shape of its endpoint.
 */
#include "support/OpenAICompatibleEndpoints.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace dixo::test {

namespace {

// One field of a multipart form. The content stays as raw bytes because it may be audio; fileName
// and contentType stay empty when the part doesn't state them.
struct FormPart
{
    QString name;
    QString fileName;
    QByteArray contentType;
    QByteArray content;
};

// Splits a multipart body as a form parser does; none when its framing is broken.
std::optional<QList<FormPart>> parseForm(const QByteArray &body, const QByteArray &boundary)
{
    QList<FormPart> parts;
    const QByteArray delimiter = "--" + boundary;
    // An empty boundary would make the delimiter a bare "--". The body must open with a delimiter
    // line and end with the closing one, including its line break.
    if (boundary.isEmpty() || !body.startsWith(delimiter + "\r\n") || !body.endsWith(delimiter + "--\r\n"))
        return std::nullopt;
    // Skips the first delimiter and its CRLF: with boundary "XY" the delimiter has 4 bytes and the
    // first part starts at 6.
    qsizetype pos = delimiter.size() + 2;
    while (true) {
        // The CRLF before a delimiter belongs to the delimiter, so it isn't counted as content,
        // while line breaks inside a recording are kept.
        const qsizetype next = body.indexOf("\r\n" + delimiter, pos);
        if (next < 0)
            return std::nullopt;
        const QByteArray chunk = body.mid(pos, next - pos);
        // Only the first blank line separates headers from content; later ones are data.
        const qsizetype split = chunk.indexOf("\r\n\r\n");
        if (split < 0)
            return std::nullopt;
        FormPart part;
        // Splitting at the line feed leaves a carriage return on the line, which trimmed removes.
        for (const QByteArray &line : chunk.left(split).split('\n')) {
            const QByteArray header = line.trimmed();
            if (header.toLower().startsWith("content-disposition: form-data;")) {
                for (const QByteArray &param : header.mid(header.indexOf(';') + 1).split(';')) {
                    const QByteArray p = param.trimmed();
                    // For name="file", 11 bytes long, this takes 4 bytes from offset 6 and so
                    // drops the closing quote. The filename case does the same with its 10-byte
                    // opening.
                    if (p.startsWith("name=\""))
                        part.name = QString::fromUtf8(p.mid(6, p.size() - 7));
                    else if (p.startsWith("filename=\""))
                        part.fileName = QString::fromUtf8(p.mid(10, p.size() - 11));
                }
            } else if (header.toLower().startsWith("content-type:")) {
                part.contentType = header.mid(13).trimmed();
            }
        }
        part.content = chunk.mid(split + 4);
        parts.append(part);
        // Moves just behind the delimiter that was found. Two dashes there close the form;
        // otherwise the CRLF is skipped and the next part begins.
        pos = next + 2 + delimiter.size();
        if (body.mid(pos, 2) == "--")
            break;
        pos += 2;
    }
    return parts;
}

QByteArray errorBody(const QString &message)
{
    // Gives {"error":{"message":"..."}}, with the reason as the message.
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), message}}}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

OpenAICompatibleEndpoints::OpenAICompatibleEndpoints(TestService &service, QString prefix)
    : m_service(service), m_prefix(std::move(prefix))
{
    // The handlers capture this, so the object must stay alive for as long as the service can
    // still call them.
    m_service.setHandler(transcriptionPath(), [this](const RecordedRequest &r) { return transcription(r); });
    m_service.setHandler(chatPath(), [this](const RecordedRequest &r) { return chat(r); });
}

QString OpenAICompatibleEndpoints::baseUrl() const
{
    return m_service.url().toString() + m_prefix;
}

ScriptedAnswer OpenAICompatibleEndpoints::refuse(int status, const QString &reason)
{
    // Kept as well as sent, so a test can see why a request failed even if the client hides the
    // message.
    refusals << reason;
    return ScriptedAnswer::json(status, errorBody(reason));
}

std::optional<ScriptedAnswer> OpenAICompatibleEndpoints::checkKey(const RecordedRequest &request)
{
    const QByteArray authorization = request.header("Authorization");
    // An empty expectedKey plays a server without keys: even an Authorization header with no value
    // is then refused, which catches a client that sends "Bearer " with nothing behind it.
    if (expectedKey.isEmpty()) {
        if (request.hasHeader("Authorization"))
            return refuse(400, QStringLiteral("unexpected Authorization header"));
        return std::nullopt;
    }
    if (authorization != "Bearer " + expectedKey)
        return refuse(401, QStringLiteral("Incorrect API key provided"));
    return std::nullopt;
}

ScriptedAnswer OpenAICompatibleEndpoints::transcription(const RecordedRequest &request)
{
    if (request.method != "POST")
        return refuse(405, QStringLiteral("method not allowed"));
    // Checked before the body is parsed, so a request with a wrong key gets 401 whatever it
    // contains, and its fields are not recorded.
    if (auto refused = checkKey(request))
        return *refused;
    const QByteArray type = request.header("Content-Type");
    const QByteArray prefix = "multipart/form-data; boundary=";
    if (!type.startsWith(prefix))
        return refuse(400, QStringLiteral("not a multipart form"));
    const auto parts = parseForm(request.body, type.mid(prefix.size()));
    if (!parts)
        return refuse(400, QStringLiteral("broken multipart framing"));
    QStringList names;
    for (const FormPart &part : *parts)
        names << part.name;
    // Recorded before the fields are judged, so a test can inspect the order of a refused form
    // too.
    transcriptionFields << names;
    if (names.isEmpty() || names.first() != u"model")
        return refuse(400, QStringLiteral("the model field must come first"));
    if (QString::fromUtf8(parts->first().content) != expectedTranscriptionModel)
        return refuse(400, QStringLiteral("unknown model"));
    // Index 1 is the only place accepted; a missing file gives -1 and is refused by the same test.
    const qsizetype file = names.indexOf(QStringLiteral("file"));
    if (file != 1)
        return refuse(400, QStringLiteral("the file must follow the model"));
    const FormPart &audio = parts->at(file);
    if (audio.fileName != u"audio.wav" || audio.contentType != "audio/wav" || !audio.content.startsWith("RIFF"))
        return refuse(400, QStringLiteral("the file is not a WAV recording"));
    // Beyond the model and the file, only a language field with a value may follow; a client that
    // has no language must leave the field out.
    for (qsizetype i = 2; i < names.size(); ++i) {
        if (names[i] != u"language" || parts->at(i).content.isEmpty())
            return refuse(400, QStringLiteral("unexpected field ") + names[i]);
    }
    return ScriptedAnswer::json(
        200, QJsonDocument(QJsonObject{{QStringLiteral("text"), transcriptionText}}).toJson(QJsonDocument::Compact));
}

ScriptedAnswer OpenAICompatibleEndpoints::chat(const RecordedRequest &request)
{
    if (request.method != "POST")
        return refuse(405, QStringLiteral("method not allowed"));
    if (auto refused = checkKey(request))
        return *refused;
    if (!request.header("Content-Type").startsWith("application/json"))
        return refuse(400, QStringLiteral("not JSON"));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return refuse(400, QStringLiteral("the body is not a JSON object"));
    const QJsonObject body = document.object();
    // Stored before its values are checked, so a refused body can be inspected as long as it was a
    // JSON object.
    chatBodies << body;
    if (body.value(QStringLiteral("model")).toString() != expectedChatModel)
        return refuse(400, QStringLiteral("unknown model"));
    const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
    // The size is tested first, which keeps the two index accesses in range; a missing messages
    // value becomes an empty array and is refused here.
    if (messages.size() != 2 || messages[0].toObject().value(QStringLiteral("role")).toString() != u"system"
        || messages[1].toObject().value(QStringLiteral("role")).toString() != u"user"
        || !messages[0].toObject().value(QStringLiteral("content")).isString()
        || !messages[1].toObject().value(QStringLiteral("content")).isString())
        return refuse(400, QStringLiteral("messages must be one system and one user message"));
    const QJsonValue temperature = body.value(QStringLiteral("temperature"));
    if (!temperature.isDouble() || temperature.toDouble() < 0 || temperature.toDouble() > 2)
        return refuse(400, QStringLiteral("temperature out of range"));
    // The reply text sits at choices[0].message.content.
    const QJsonObject answer{
        {QStringLiteral("id"), QStringLiteral("chatcmpl-test")},
        {QStringLiteral("object"), QStringLiteral("chat.completion")},
        {QStringLiteral("choices"),
         QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                {QStringLiteral("message"), QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                                        {QStringLiteral("content"), chatText}}},
                                {QStringLiteral("finish_reason"), QStringLiteral("stop")}}}},
    };
    return ScriptedAnswer::json(200, QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

} // namespace dixo::test
