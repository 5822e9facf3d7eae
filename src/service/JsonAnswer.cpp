/*
 * Reads JSON and text out of answer bodies without throwing: what does not fit comes back as an
 * empty object or an empty optional, so callers test the result. object() gives the members that
 * stringMember() and integerMember() then look up, while bodyTextForError() relies on utf8() to
 * turn a raw body into a short message.
 */
#include "service/JsonAnswer.h"

#include "common/OutsideText.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QStringDecoder>

#include <cmath>

namespace dixo::JsonAnswer {

QJsonObject object(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    return document.object();
}

std::optional<QString> stringMember(const QJsonObject &object, const QString &name)
{
    const QJsonValue value = object.value(name);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

std::optional<qint64> integerMember(const QJsonObject &object, const QString &name)
{
    // 12 and 12.0 both give 12; 1.5, the string "12" and a missing member give none.
    const QJsonValue value = object.value(name);
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Beyond 2^53 a double no longer tells integers apart; such counts are not real.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9007199254740992.0)
        return std::nullopt;
    return static_cast<qint64>(number);
}

std::optional<QString> utf8(const QByteArray &body)
{
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a later
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding runs on the conversion to QString, so hasError() must be asked afterwards.
    QString text = decoder.decode(body);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString bodyTextForError(const QByteArray &body)
{
    // Only the head of a long body is decoded; a cut inside a character is not a decoding
    // failure of the body.
    constexpr qsizetype kHead = OutsideText::kMaxDescriptionChars * 4;
    QByteArray head = body.left(kHead);
    std::optional<QString> text = utf8(head);
    // A four-byte character cut by the limit leaves at most three stray bytes, so up to three are
    // dropped. A body that fits whole gets no retry.
    for (int back = 1; !text && body.size() > kHead && back <= 3; ++back)
        text = utf8(head.left(kHead - back));
    if (!text)
        return QStringLiteral("sin detalle");
    return OutsideText::oneLine(*text);
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace dixo::JsonAnswer
