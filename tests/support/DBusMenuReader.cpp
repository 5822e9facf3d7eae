/*
 * Acts as the client side of a com.canonical.dbusmenu menu, as a tray host would. layout() fetches
 * the whole tree with its revision, and describe() and idOf() work on that fetched copy without
 * touching the bus. An id found there goes back to the menu through aboutToShow() or click().
 * Independently of these calls, the constructor subscribes to the menu's two update signals, and
 * the slots count them.
 */
#include "support/DBusMenuReader.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDateTime>

namespace dixo::test {

namespace {

const QString kInterface = QStringLiteral("com.canonical.dbusmenu");

// (ia{sv}av): id, properties, children each a variant holding the same structure.
void readNode(const QDBusArgument &argument, DBusMenuNode &node)
{
    argument.beginStructure();
    argument >> node.id >> node.properties;
    argument.beginArray();
    // Every child comes wrapped in a variant, so it is unwrapped before the same function reads
    // it. The recursion ends at a node whose child array is empty.
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        DBusMenuNode childNode;
        readNode(child.variant().value<QDBusArgument>(), childNode);
        node.children << childNode;
    }
    argument.endArray();
    argument.endStructure();
}

} // namespace

DBusMenuReader::DBusMenuReader(QDBusConnection bus, QString service, QString path)
    : m_bus(std::move(bus)), m_service(std::move(service)), m_path(std::move(path))
{
    m_bus.connect(m_service, m_path, kInterface, QStringLiteral("LayoutUpdated"), this,
                  SLOT(onLayoutUpdated(uint, int)));
    m_bus.connect(m_service, m_path, kInterface, QStringLiteral("ItemsPropertiesUpdated"), this,
                  SLOT(onPropertiesUpdated(QDBusMessage)));
}

std::optional<DBusMenuReader::Layout> DBusMenuReader::layout() const
{
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, m_path, kInterface, QStringLiteral("GetLayout"));
    // Parent 0 is the root, depth -1 asks for all levels, and the empty name list asks for all
    // properties.
    call << 0 << -1 << QStringList();
    // BlockWithGui keeps the event loop turning during the wait, so this process can still serve
    // its own objects, and update signals may be counted before the call returns.
    const QDBusMessage reply = m_bus.call(call, QDBus::BlockWithGui, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return std::nullopt;
    Layout result;
    result.revision = reply.arguments().at(0).toUInt();
    readNode(reply.arguments().at(1).value<QDBusArgument>(), result.root);
    return result;
}

QStringList DBusMenuReader::describe(const DBusMenuNode &root)
{
    QStringList lines;
    for (const DBusMenuNode &item : root.children) {
        if (!item.isVisible())
            continue;
        if (item.isSeparator())
            lines << QStringLiteral("---");
        else
            lines << item.label() + (item.isEnabled() ? QString() : QStringLiteral(" [off]"));
    }
    return lines;
}

std::optional<int> DBusMenuReader::idOf(const DBusMenuNode &root, const QString &label)
{
    // Searches the top level only and returns the first match. Hidden items count too, unlike in
    // describe().
    for (const DBusMenuNode &item : root.children) {
        if (item.label() == label)
            return item.id;
    }
    return std::nullopt;
}

bool DBusMenuReader::aboutToShow(int id) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, m_path, kInterface, QStringLiteral("AboutToShow"));
    call << id;
    return m_bus.call(call, QDBus::BlockWithGui, 5000).type() == QDBusMessage::ReplyMessage;
}

bool DBusMenuReader::click(int id) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, m_path, kInterface, QStringLiteral("Event"));
    // The event's data argument has the D-Bus type variant, so the unused 0 is wrapped in a
    // QDBusVariant; a bare QVariant(0) would be sent as a plain integer and change the call's
    // signature.
    call << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QVariant(0)))
         << uint(QDateTime::currentSecsSinceEpoch());
    // True means that the menu answered the call, not that the item's action has had its effect.
    return m_bus.call(call, QDBus::BlockWithGui, 5000).type() == QDBusMessage::ReplyMessage;
}

void DBusMenuReader::onLayoutUpdated(uint, int)
{
    ++m_layoutUpdates;
}

void DBusMenuReader::onPropertiesUpdated(const QDBusMessage &)
{
    ++m_propertyUpdates;
}

} // namespace dixo::test
