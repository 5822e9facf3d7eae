#include "common/UserDefaults.h"

#include <QSettings>

namespace dixo::UserDefaults {

namespace {

QSettings open()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("dixo"),
                     QStringLiteral("dixo"));
}

} // namespace

std::optional<QString> string(const QString &key)
{
    const QVariant value = open().value(key);
    // Only a stored string counts; a list or a group under the name is not a value.
    if (!value.isValid() || value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

bool setString(const QString &key, const QString &value)
{
    QSettings settings = open();
    settings.setValue(key, value);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

void remove(const QString &key)
{
    QSettings settings = open();
    settings.remove(key);
    settings.sync();
}

} // namespace dixo::UserDefaults
