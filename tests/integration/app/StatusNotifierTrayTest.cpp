/*
 * Starts the real program as a child process and watches it from outside: over D-Bus as a tray
 * host would, through xdotool for its windows, and by its log. One host serves the whole run,
 * while each test launches its own program and waits for its item to register. cleanup() ends that
 * program before the next test, since both tests expect exactly one item. Most checks poll with a
 * timeout because the program answers in its own time.
 */
#include "support/DBusMenuReader.h"
#include "support/DesktopTestMain.h"
#include "support/LogFile.h"
#include "support/StatusNotifierHost.h"

#include <QDBusArgument>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>

#include <memory>

using namespace dixo::test;

namespace {

struct Run
{
    // Also what run() reports for a process that crashed or had to be killed, so a comparison with
    // 0 fails.
    int exitCode = -1;
    QString out;
};

Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20000))
        process.kill();
    // Returns at once if the process has already ended; after a kill it lets the process be
    // reaped, so the exit status and output read next are settled.
    process.waitForFinished(2000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput())};
}

int visibleWindows(const QString &how, const QString &pattern)
{
    // xdotool prints one window id per line, so "101\n102\n" counts as 2; skipping empty parts
    // drops the piece after the last newline and makes empty output 0.
    return int(run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), how, pattern})
                   .out.split(u'\n', Qt::SkipEmptyParts)
                   .size());
}

// The icon the host draws: the largest of the item's pixmaps, as ARGB bytes.
QByteArray iconPixels(const StatusNotifierHost::Item &item)
{
    const QVariant value = StatusNotifierHost::itemProperty(item, QStringLiteral("IconPixmap"));
    const QDBusArgument argument = value.value<QDBusArgument>();
    QByteArray largest;
    int largestWidth = 0;
    // The property is an array of (width, height, bytes) structures, and the reads must follow
    // that order, each structure opened and closed in turn.
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
        // Widths 22, 48 and 32 leave the bytes of the 48 one. With no pixmaps the result stays
        // empty, which the test rejects before comparing icons.
        if (width > largestWidth) {
            largestWidth = width;
            largest = bytes;
        }
    }
    argument.endArray();
    return largest;
}

} // namespace

// The tray application under a real StatusNotifierItem host: the menu the host reads over
// D-Bus follows every state change, and the ids it read before stay valid.
class StatusNotifierTrayTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<StatusNotifierHost> m_host;
    std::unique_ptr<QProcess> m_app;

    // Asks the program to quit, and kills it only if it is still there after five seconds. Does
    // nothing harmful when no program was started or it has already ended, so cleanup() and
    // cleanupTestCase() can both call it.
    void stopApp()
    {
        if (m_app && m_app->state() != QProcess::NotRunning) {
            m_app->terminate();
            if (!m_app->waitForFinished(5000))
                m_app->kill();
            m_app->waitForFinished(2000);
        }
        m_app.reset();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_host = std::make_unique<StatusNotifierHost>();
        QVERIFY(m_host->start());
    }
    void cleanupTestCase()
    {
        stopApp();
        m_host.reset();
    }
    // Without this, a "No system tray" line from an earlier program would fail the check on the
    // current one.
    void init() { LogFile::clear(); }
    void cleanup() { stopApp(); }

    void menuStaysLiveAcrossStateChanges()
    {
        m_app = std::make_unique<QProcess>();
        m_app->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_app->start(QStringLiteral(DIXO_BINARY), {});
        QVERIFY(m_app->waitForStarted(5000));

        // The program docks as a StatusNotifierItem, with its menu exported.
        QList<StatusNotifierHost::Item> items;
        // The assignment sits inside the condition so that each poll asks the host afresh and the
        // last answer is kept for the lines below.
        QTRY_VERIFY_WITH_TIMEOUT(!(items = m_host->items()).isEmpty(), 15000);
        QCOMPARE(items.size(), 1);
        const StatusNotifierHost::Item item = items.first();
        QVERIFY(!LogFile::contents().contains(QStringLiteral("No system tray")));
        const QString menuPath = StatusNotifierHost::itemProperty(item, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
        QVERIFY2(menuPath.startsWith(u'/') && menuPath != u"/NO_DBUSMENU", qPrintable(menuPath));
        DBusMenuReader reader(QDBusConnection::sessionBus(), item.service, menuPath);

        std::optional<DBusMenuReader::Layout> first;
        // The menu can be exported before it is filled, so this waits for the idle entry as well.
        // value(0) gives an empty string on an empty list instead of asserting.
        QTRY_VERIFY_WITH_TIMEOUT((first = reader.layout()) && !first->root.children.isEmpty()
                                     && DBusMenuReader::describe(first->root).value(0).startsWith(u"Listo"),
                                 10000);
        const QStringList shown = DBusMenuReader::describe(first->root);
        QCOMPARE(shown.mid(0, 3), (QStringList{QStringLiteral("Listo — Ctrl+Alt+Espacio para dictar [off]"),
                                               QStringLiteral("---"), QStringLiteral("Dictar")}));
        QVERIFY(shown.contains(QStringLiteral("Ajustes…")));
        // The check above guarantees that the entry exists before the optional is dereferenced.
        const int settingsId = *DBusMenuReader::idOf(first->root, QStringLiteral("Ajustes…"));
        QList<int> ids;
        for (const DBusMenuNode &node : first->root.children)
            ids << node.id;
        const QByteArray idleIcon = iconPixels(item);
        QVERIFY(!idleIcon.isEmpty());

        // A state change (signed out, no key: the toggle ends in an error) reaches the host
        // as an update of the same items.
        const int updatesBefore = reader.propertyUpdates() + reader.layoutUpdates();
        QCOMPARE(run(QStringLiteral(DIXO_BINARY), {QStringLiteral("toggle")}).exitCode, 0);
        std::optional<DBusMenuReader::Layout> second;
        QTRY_VERIFY_WITH_TIMEOUT((second = reader.layout())
                                     && DBusMenuReader::describe(second->root).value(0)
                                            == u"Inicia sesión para dictar. [off]",
                                 10000);
        QTRY_VERIFY_WITH_TIMEOUT(reader.propertyUpdates() + reader.layoutUpdates() > updatesBefore, 5000);
        QList<int> idsAfter;
        for (const DBusMenuNode &node : second->root.children)
            idsAfter << node.id;
        // New ids would need a new layout revision; the same items keep theirs.
        QCOMPARE(idsAfter, ids);
        // Equal is allowed: a change of properties alone need not raise the layout revision.
        QVERIFY(second->revision >= first->revision);
        QTRY_VERIFY_WITH_TIMEOUT(iconPixels(item) != idleIcon, 5000);

        // The host clicks "Ajustes…" by the id it read at the start: the window opens.
        QVERIFY(reader.aboutToShow(0));
        // Uses the id from the first layout on purpose, not one read again after the state change.
        QVERIFY(reader.click(settingsId));
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("--name"), QStringLiteral("^Dixo — Ajustes$")), 1, 30000);
        QCOMPARE(m_app->state(), QProcess::Running);
    }

    // A left click (the host's Activate) opens the menu.
    void leftClickOpensTheMenu()
    {
        m_app = std::make_unique<QProcess>();
        m_app->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_app->start(QStringLiteral(DIXO_BINARY), {});
        QVERIFY(m_app->waitForStarted(5000));
        QList<StatusNotifierHost::Item> items;
        QTRY_VERIFY_WITH_TIMEOUT((items = m_host->items()).size() == 1, 15000);
        // The host draws the icon, so the program has no visible window of its own yet, and the
        // one counted after the click is the menu.
        QCOMPARE(visibleWindows(QStringLiteral("--class"), QStringLiteral("^dixo$")), 0);
        QVERIFY(StatusNotifierHost::activate(items.first()));
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("--class"), QStringLiteral("^dixo$")), 1, 10000);
    }
};

DIXO_DESKTOP_TEST_MAIN(StatusNotifierTrayTest, dixo::test::PrivateDisplay::Options{})
#include "StatusNotifierTrayTest.moc"
