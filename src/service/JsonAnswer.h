#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace dixo::JsonAnswer {

// The body as a JSON object; anything that is not one reads as an object without members.
QJsonObject object(const QByteArray &body);

// A member counts only when it holds a JSON string.
std::optional<QString> stringMember(const QJsonObject &object, const QString &name);

// A member that holds a JSON number with an integral value.
std::optional<qint64> integerMember(const QJsonObject &object, const QString &name);

// The body as UTF-8 text, or none when it is not valid UTF-8.
std::optional<QString> utf8(const QByteArray &body);

// The body text shown in HTTP errors: the UTF-8 text on one line, without control
// characters and cut to a description's length, or "sin detalle".
QString bodyTextForError(const QByteArray &body);

// A JSON object written compactly.
QByteArray compact(const QJsonObject &object);

} // namespace dixo::JsonAnswer
