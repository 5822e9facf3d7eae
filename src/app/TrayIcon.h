#pragma once

#include <QIcon>
#include <QString>

namespace dixo {

// The tray icon for a symbol ("mic", "mic.fill", ...): the theme's monochrome symbol on an
// opaque round tile, so it shows on light and dark panels alike (a bare symbolic icon is
// black, and vanishes on GNOME's black top bar). The tile is red while recording and amber
// on an error. Null for an unknown symbol.
QIcon trayIcon(const QString &symbol);

} // namespace dixo
