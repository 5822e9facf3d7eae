#pragma once

#include <QString>

#include <optional>

namespace dixo {

// The per-user settings store ($XDG_CONFIG_HOME/dixo/dixo.conf). Each call opens its own
// QSettings, so it may be used from any thread.
namespace UserDefaults {

std::optional<QString> string(const QString &key);
// False when the settings file could not be written.
bool setString(const QString &key, const QString &value);
void remove(const QString &key);

} // namespace UserDefaults

} // namespace dixo
