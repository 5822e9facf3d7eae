#include "support/DesktopTestMain.h"
#include "ControllerHarness.h"
#include "app/AppDelegate.h"
#include "support/DBusMenuReader.h"
#include "support/StatusNotifierHost.h"

#include <QApplication>
#include <QDBusObjectPath>
#include <QMenu>

using namespace dixo;
using namespace dixo::test;

namespace {

// What a dbusmenu host shows for a label: "_" marks the next character as the mnemonic and
// is not shown, "__" is one "_".
QString shownByHost(const QString &label)
{
    QString shown;
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label.at(i) == u'_' && i + 1 < label.size())
            ++i;
        shown += label.at(i);
    }
    return shown;
}

// The same for a menu the toolkit draws, with "&" as the marker.
QString shownByToolkit(const QString &text)
{
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'&' && i + 1 < text.size())
            ++i;
        shown += text.at(i);
    }
    return shown;
}

} // namespace

// Outside text in the tray menu (an error line, the website's host) under a real
// StatusNotifierItem host: what the host shows, read over D-Bus, is the text itself, and so is
// the menu drawn on a left click.
class StatusNotifierLabelsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<StatusNotifierHost> m_host;

private Q_SLOTS:
    void initTestCase()
    {
        // Before any tray icon: the toolkit looks for a host once.
        m_host = std::make_unique<StatusNotifierHost>();
        QVERIFY(m_host->start());
    }
    void cleanupTestCase() { m_host.reset(); }

    void outsideTextShowsAsItIs()
    {
        qputenv("DIXO_WEBSITE_URL", "https://mi_servicio.example.org/");
        ControllerHarness h;
        h.f.signIn();
        // The sound server's words, as they come.
        h.capture->startFailure = QStringLiteral("a & b & c, snake_case y __init__ &");
        auto delegate = std::make_unique<AppDelegate>([&h] { return h.make(); });
        delegate->openUrl = [](const QUrl &) {};
        delegate->terminate = [] {};
        delegate->applicationDidFinishLaunching();

        QList<StatusNotifierHost::Item> items;
        QTRY_VERIFY_WITH_TIMEOUT((items = m_host->items()).size() == 1, 15000);
        const StatusNotifierHost::Item item = items.first();
        const QString menuPath = StatusNotifierHost::itemProperty(item, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
        DBusMenuReader reader(QDBusConnection::sessionBus(), item.service, menuPath);
        std::optional<DBusMenuReader::Layout> layout;
        QTRY_VERIFY_WITH_TIMEOUT((layout = reader.layout()) && DBusMenuReader::idOf(layout->root, QStringLiteral("Dictar")),
                                 10000);
        QCOMPARE(shownByHost(layout->root.children.value(0).label()).left(5), QStringLiteral("Listo"));

        // The host chooses "Dictar": the microphone fails with the outside text.
        QVERIFY(reader.aboutToShow(0));
        QVERIFY(reader.click(*DBusMenuReader::idOf(layout->root, QStringLiteral("Dictar"))));
        QTRY_VERIFY(delegate->manager()->state().is(DictationState::Kind::error));
        const QString message = delegate->manager()->state().message;
        QVERIFY2(message.contains(QStringLiteral("a & b & c, snake_case y __init__ &")), qPrintable(message));

        const auto shownLabels = [&reader] {
            QStringList labels;
            if (const auto read = reader.layout()) {
                for (const DBusMenuNode &node : read->root.children)
                    labels << shownByHost(node.label());
            }
            return labels;
        };
        QTRY_COMPARE_WITH_TIMEOUT(shownLabels().value(0), message, 10000);
        const QStringList shown = shownLabels();
        QVERIFY2(shown.contains(QStringLiteral("mi_servicio.example.org")), qPrintable(shown.join(u'|')));
        QVERIFY(shown.contains(QStringLiteral("Ajustes…")));

        // A left click draws the menu itself, with the same text.
        QVERIFY(StatusNotifierHost::activate(item));
        QMenu *popup = nullptr;
        QTRY_VERIFY((popup = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
        QStringList drawn;
        for (const QAction *action : popup->actions())
            drawn << shownByToolkit(action->text());
        QCOMPARE(drawn.value(0), message);
        QVERIFY(drawn.contains(QStringLiteral("mi_servicio.example.org")));
        popup->close();

        delegate.reset();
        qunsetenv("DIXO_WEBSITE_URL");
    }
};

DIXO_DESKTOP_TEST_MAIN_WITH(QApplication, StatusNotifierLabelsTest, dixo::test::PrivateDisplay::Options{})
#include "StatusNotifierLabelsTest.moc"
