#pragma once

#include <QIcon>
#include <QStringList>

namespace dixo {

// The system symbols the user interface names ("mic", "wand.and.stars", ...) as icons of the
// desktop's freedesktop icon theme. Every mapped icon exists in Adwaita, which is installed
// with the program and used as the fallback theme, so a missing icon in the user's theme
// never leaves a blank button.
namespace SymbolIcons {

// The freedesktop icon name for a symbol, or an empty string for an unknown symbol.
QString iconName(const QString &symbol);
// The icon for a symbol from the current theme (Adwaita as fallback); null when unknown.
QIcon icon(const QString &symbol);
// Every symbol with an entry in the table.
QStringList symbols();

} // namespace SymbolIcons

} // namespace dixo
