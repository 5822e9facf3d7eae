#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace dixo::test {

// One item of an exported com.canonical.dbusmenu layout.
struct DBusMenuNode
{
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuNode> children;

    QString label() const { return properties.value(QStringLiteral("label")).toString(); }
    bool isSeparator() const { return properties.value(QStringLiteral("type")).toString() == u"separator"; }
    bool isEnabled() const { return properties.value(QStringLiteral("enabled"), true).toBool(); }
    bool isVisible() const { return properties.value(QStringLiteral("visible"), true).toBool(); }
};

// Reads a menu the way a tray host does: the whole layout with its revision, then the
// property and layout updates the menu announces, and clicks sent back by item id.
class DBusMenuReader : public QObject
{
    Q_OBJECT

public:
    DBusMenuReader(QDBusConnection bus, QString service, QString path);

    struct Layout
    {
        uint revision = 0;
        DBusMenuNode root;
    };
    std::optional<Layout> layout() const;

    // What a host shows: the visible top-level items, one line each ("---" for a separator,
    // "[off]" after a disabled item).
    static QStringList describe(const DBusMenuNode &root);
    static std::optional<int> idOf(const DBusMenuNode &root, const QString &label);

    bool aboutToShow(int id) const;
    bool click(int id) const;

    // Counted as they arrive.
    int layoutUpdates() const { return m_layoutUpdates; }
    int propertyUpdates() const { return m_propertyUpdates; }

private Q_SLOTS:
    void onLayoutUpdated(uint revision, int parent);
    void onPropertiesUpdated(const QDBusMessage &message);

private:
    QDBusConnection m_bus;
    QString m_service;
    QString m_path;
    int m_layoutUpdates = 0;
    int m_propertyUpdates = 0;
};

} // namespace dixo::test
