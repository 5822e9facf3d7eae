#pragma once

#include <QString>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace dixo {

class SingleInstance;

// What the program has up by the time the rest of it is loaded: its name on the session bus
// and the tray icon, already announced with the idle symbol ("mic") and the menu that the
// rest fills in place.
struct TrayStart
{
    SingleInstance *instance = nullptr;
    std::unique_ptr<QSystemTrayIcon> icon;
    std::unique_ptr<QMenu> menu;
    // A line for the log about the bus name, written once the log exists; empty when none.
    QString note;
};

} // namespace dixo
