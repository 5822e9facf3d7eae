#pragma once

#include <QByteArray>

namespace dixo::test {

// JSON written with single quotes for readability in test tables: J("{'text':'hola'}").
// (Raw string literals confuse moc inside test classes.)
inline QByteArray J(const char *singleQuoted)
{
    QByteArray json(singleQuoted);
    json.replace('\'', '"');
    return json;
}

} // namespace dixo::test
