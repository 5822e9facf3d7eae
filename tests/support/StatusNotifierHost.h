#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace dixo::test {

// A real StatusNotifierItem host on the current display and session bus: an xfce4-panel
// with only its status tray plugin, which is also the session's StatusNotifierWatcher (the
// protocol KDE Plasma, GNOME's AppIndicator extension and waybar speak too). Ended by the
// destructor.
class StatusNotifierHost
{
public:
    StatusNotifierHost();
    ~StatusNotifierHost();
    StatusNotifierHost(const StatusNotifierHost &) = delete;
    StatusNotifierHost &operator=(const StatusNotifierHost &) = delete;

    // Starts the panel and waits until it hosts items; false when it could not.
    bool start();

    struct Item
    {
        QString service;
        QString path;
    };
    // The items the watcher knows now.
    QList<Item> items() const;
    // A property of an item (org.kde.StatusNotifierItem), invalid when it cannot be read.
    static QVariant itemProperty(const Item &item, const QString &name);
    // What the host calls on a left click.
    static bool activate(const Item &item);

private:
    std::unique_ptr<QProcess> m_panel;
};

} // namespace dixo::test
