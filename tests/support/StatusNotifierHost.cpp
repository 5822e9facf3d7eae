/*
 * Runs an xfce4-panel with a tray as a child process and talks to it, and to the tray's items,
 * over the D-Bus session bus. start() writes the panel's configuration, launches the panel and
 * polls the watcher until a host is registered. items() then asks the same watcher for its list,
 * and the service and path pairs it returns are the addresses that itemProperty() and activate()
 * call. Apart from the process no state is kept: each query is a fresh blocking call with a limit
 * of two seconds.
 */
#include "support/StatusNotifierHost.h"

#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

namespace dixo::test {

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// One panel at the top with the status tray alone: no first-start dialog, nothing else
// that would reach for services a test session does not have.
const char kPanelConfig[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="28"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";

// An error reply, a timeout or an empty answer gives an invalid QVariant, which the callers'
// toBool() reads as false and toStringList() as an empty list.
QVariant watcherProperty(const QString &name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcher, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << kWatcher << name;
    // BlockWithGui keeps events running during the wait, so a tray item living in this same
    // process can still answer the panel meanwhile.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::BlockWithGui, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Get wraps its value in a D-Bus variant, so that layer is taken off here.
    return reply.arguments().first().value<QDBusVariant>().variant();
}

} // namespace

StatusNotifierHost::StatusNotifierHost() = default;

StatusNotifierHost::~StatusNotifierHost()
{
    // Asks first and kills after 5 seconds. This has to happen before m_panel is destroyed, since
    // a QProcess destroyed while running kills its program at once.
    if (m_panel && m_panel->state() != QProcess::NotRunning) {
        m_panel->terminate();
        if (!m_panel->waitForFinished(5000))
            m_panel->kill();
        // Returns at once when the panel has already ended; after kill() it collects the dead
        // process.
        m_panel->waitForFinished(2000);
    }
}

bool StatusNotifierHost::start()
{
    // The panel's settings daemon is started by the bus and reads the same folder.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                        + QStringLiteral("/xfce4/xfconf/xfce-perchannel-xml");
    if (!QDir().mkpath(dir))
        return false;
    QFile config(dir + QStringLiteral("/xfce4-panel.xml"));
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate) || config.write(kPanelConfig) < 0)
        return false;
    // Closing flushes the text to the file, which must be complete before the panel below asks for
    // its settings.
    config.close();

    m_panel = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No accessibility bus: nothing here reads it, and it would be one more process.
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    env.insert(QStringLiteral("GTK_A11Y"), QStringLiteral("none"));
    // Keeps the panel from registering with the session manager of a desktop the tests may be run
    // from.
    env.remove(QStringLiteral("SESSION_MANAGER"));
    m_panel->setProcessEnvironment(env);
    m_panel->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_panel->setStandardOutputFile(QProcess::nullDevice());
    m_panel->start(QStringLiteral("xfce4-panel"), {QStringLiteral("--disable-wm-check")});
    if (!m_panel->waitForStarted(5000))
        return false;
    const QDeadlineTimer deadline(20000);
    // A panel that exits early ends the wait before the 20 seconds are up. On false, a panel still
    // alive stays in m_panel until the destructor ends it.
    while (!deadline.hasExpired() && m_panel->state() == QProcess::Running) {
        if (watcherProperty(QStringLiteral("IsStatusNotifierHostRegistered")).toBool())
            return true;
        // Unlike a plain sleep this processes events, which QProcess needs to notice that the
        // panel has ended.
        QTest::qWait(100);
    }
    return false;
}

QList<StatusNotifierHost::Item> StatusNotifierHost::items() const
{
    QList<Item> found;
    const QStringList names = watcherProperty(QStringLiteral("RegisteredStatusNotifierItems")).toStringList();
    for (const QString &name : names) {
        // "service/path", "service" (the default path) or "/path" of the caller.
        const qsizetype slash = name.indexOf(u'/');
        // ":1.42/StatusNotifierItem" has its slash at 5 and splits into ":1.42" and
        // "/StatusNotifierItem"; ":1.42" alone gets the default path. A slash at 0 names no
        // service that could be called, so that entry is left out.
        if (slash < 0)
            found << Item{name, QStringLiteral("/StatusNotifierItem")};
        else if (slash > 0)
            found << Item{name.left(slash), name.mid(slash)};
    }
    return found;
}

QVariant StatusNotifierHost::itemProperty(const Item &item, const QString &name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(item.service, item.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    // Get takes the interface first, then the property.
    call << QStringLiteral("org.kde.StatusNotifierItem") << name;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::BlockWithGui, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

bool StatusNotifierHost::activate(const Item &item)
{
    QDBusMessage call = QDBusMessage::createMethodCall(item.service, item.path, QStringLiteral("org.kde.StatusNotifierItem"),
                                                       QStringLiteral("Activate"));
    call << 10 << 10;
    // True says only that the item answered the call; an error reply and a timeout both give
    // false.
    return QDBusConnection::sessionBus().call(call, QDBus::BlockWithGui, 2000).type() == QDBusMessage::ReplyMessage;
}

} // namespace dixo::test
