#pragma once

#include <QApplication>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace dixo::bench {

// The baseline of the tray benchmarks: a Qt program that shows one tray icon and nothing else.
inline int runBareTray(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::blue);
    QSystemTrayIcon icon{QIcon(pixmap)};
    icon.show();
    return app.exec();
}

} // namespace dixo::bench
