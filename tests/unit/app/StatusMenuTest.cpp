/*
 * Checks how a dictation state, account data and word counts turn into the tray menu's entries,
 * icon name, version line, status text and tooltip, and how an existing QMenu follows those
 * entries. The table tests are pure: inputs() builds the argument, StatusMenu computes the result,
 * and the row holds the full expected value, with tail() supplying the entries that end each menu.
 * The widget test then passes the same kind of entry lists through makeMenu() and syncMenu() and
 * compares QAction pointers by position, so adding or moving an entry changes its indexes too. The
 * website test works through an environment variable, which is process-wide.
 */
#include "app/StatusMenu.h"

#include <QAction>
#include <QMenu>
#include <QTest>

using namespace dixo;
using Entry = StatusMenu::Entry;
using Action = StatusMenu::Action;
using Entries = QList<Entry>;

// addColumn, operator<< and QFETCH carry row values through Qt's metatype system. The declarations
// stand outside any namespace and ahead of the tests that use these types as columns.
Q_DECLARE_METATYPE(std::optional<dixo::DictationState>)
Q_DECLARE_METATYPE(dixo::StatusMenu::Inputs)

namespace {

// The address has a path so that the menu title can be seen to come from the host alone: tail()
// expects "dixo.example.org", without "/inicio".
const QUrl kSite(QStringLiteral("https://dixo.example.org/inicio"));

// Defaults describe a signed-out user with zero counts. The history flag and the notice stay at
// their own defaults, and the tests about them set them afterwards.
StatusMenu::Inputs inputs(std::optional<DictationState> state, bool signedIn = false, WordStats stats = {})
{
    StatusMenu::Inputs in;
    in.state = std::move(state);
    in.stats = stats;
    in.signedIn = signedIn;
    in.website = kSite;
    in.version = QStringLiteral("0.1.0");
    in.buildNumber = QStringLiteral("42");
    return in;
}

// The six closing entries, the same for every state. They repeat the site, version and build
// number that inputs() fills in, so a change there has to be made here as well. Their count also
// enters the index arithmetic of menuSyncedInPlace().
Entries tail()
{
    return {Entry::command(QStringLiteral("dixo.example.org"), Action::openWebsite),
            Entry::command(QStringLiteral("Ajustes…"), Action::openSettings, QKeySequence(QStringLiteral("Ctrl+,"))),
            Entry::divider(),
            Entry::command(QStringLiteral("Salir"), Action::quit, QKeySequence(QStringLiteral("Ctrl+Q"))),
            Entry::divider(),
            Entry::line(QStringLiteral("v0.1.0 (42)"))};
}

// Turns a menu into one text line per entry, so that a failed comparison prints something
// readable: the quit entry becomes "Salir [on Ctrl+Q action]" and a divider "---". It tells that
// an entry has an action but not which one.
QString describe(const Entries &menu)
{
    QStringList lines;
    for (const Entry &entry : menu) {
        if (entry.separator) {
            lines << QStringLiteral("---");
            continue;
        }
        // One arg() call with four strings fills all places in a single pass, so a "%2" inside a
        // title would stay as it is instead of being replaced.
        lines << QStringLiteral("%1 [%2%3%4]")
                     .arg(entry.title, entry.enabled ? QStringLiteral("on") : QStringLiteral("off"),
                          entry.shortcut.isEmpty() ? QString() : QStringLiteral(" ") + entry.shortcut.toString(),
                          entry.action == Action::none ? QString() : QStringLiteral(" action"));
    }
    return lines.join(u'\n');
}

} // namespace

class StatusMenuTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void menuPerStateAndAccount_data()
    {
        QTest::addColumn<StatusMenu::Inputs>("in");
        QTest::addColumn<Entries>("expected");

        // Shared by the rows in which dictation can be started. The recording row needs its own
        // entry, with another title but the same toggleDictation action, and the row without a
        // controller has no dictation entry at all.
        const Entry dictate = Entry::command(QStringLiteral("Dictar"), Action::toggleDictation);
        QTest::newRow("no controller yet")
            << inputs(std::nullopt) << (Entries{Entry::line(QStringLiteral("Iniciando…")), Entry::divider()} + tail());
        // Signed out: no statistics and no third separator.
        QTest::newRow("idle, signed out")
            << inputs(DictationState::idle())
            << (Entries{Entry::line(QStringLiteral("Listo — Ctrl+Alt+Espacio para dictar")), Entry::divider(), dictate,
                        Entry::divider()} +
                tail());
        // With a history: its item, and signed out the statistics counted from it.
        {
            // WordStats takes the total first and the week second: {40, 12} must show 12 for the
            // week and 40 in total. The user is signed out here, so it is the history flag that
            // brings the statistics in.
            StatusMenu::Inputs local = inputs(DictationState::idle(), false, WordStats{40, 12});
            local.history = true;
            // A copy of the tail with the history entry at index 1, between the website and the
            // settings, which makes this menu 7 + 7 = 14 entries long.
            Entries withHistory = tail();
            withHistory.insert(1, Entry::command(QStringLiteral("Historial…"), Action::openHistory,
                                                 QKeySequence(QStringLiteral("Ctrl+H"))));
            QTest::newRow("idle, signed out, with a history")
                << local
                << (Entries{Entry::line(QStringLiteral("Listo — Ctrl+Alt+Espacio para dictar")), Entry::divider(), dictate,
                            Entry::divider(), Entry::line(QStringLiteral("Esta semana: 12 palabras")),
                            Entry::line(QStringLiteral("Total: 40 palabras")), Entry::divider()} +
                    withHistory);
        }
        // Seven entries before the tail, 13 in all. The three statistics entries, two lines and
        // their divider, stand at indexes 4 to 6.
        QTest::newRow("idle, signed in with statistics")
            << inputs(DictationState::idle(), true, WordStats{1200, 85})
            << (Entries{Entry::line(QStringLiteral("Listo — Ctrl+Alt+Espacio para dictar")), Entry::divider(), dictate,
                        Entry::divider(), Entry::line(QStringLiteral("Esta semana: 85 palabras")),
                        Entry::line(QStringLiteral("Total: 1200 palabras")), Entry::divider()} +
                tail());
        // No grouping separators in large numbers.
        QTest::newRow("recording, signed in")
            << inputs(DictationState::recording(), true, WordStats{1234567, 0})
            << (Entries{Entry::line(QStringLiteral("Grabando… Ctrl+Alt+Espacio para parar")), Entry::divider(),
                        Entry::command(QStringLiteral("Detener dictado"), Action::toggleDictation), Entry::divider(),
                        Entry::line(QStringLiteral("Esta semana: 0 palabras")),
                        Entry::line(QStringLiteral("Total: 1234567 palabras")), Entry::divider()} +
                tail());
        // The error's own message takes the status line, and the dictation entry stays as it is
        // when idle.
        QTest::newRow("error, signed out")
            << inputs(DictationState::error(QStringLiteral("Inicia sesión para dictar.")))
            << (Entries{Entry::line(QStringLiteral("Inicia sesión para dictar.")), Entry::divider(), dictate,
                        Entry::divider()} +
                tail());
        QTest::newRow("ready") << inputs(DictationState::ready())
                               << (Entries{Entry::line(QStringLiteral("Transcripción lista")), Entry::divider(), dictate,
                                           Entry::divider()} +
                                   tail());
        QTest::newRow("injecting") << inputs(DictationState::injecting())
                                   << (Entries{Entry::line(QStringLiteral("Escribiendo…")), Entry::divider(), dictate,
                                               Entry::divider()} +
                                       tail());
    }
    // The notice of an ended session takes the idle status line, and only that one.
    void noticeWhileIdle()
    {
        // value(0) gives a default entry for an empty list, so an empty menu fails the comparison
        // instead of stopping the program.
        StatusMenu::Inputs in = inputs(DictationState::idle());
        in.notice = QStringLiteral("Sesión caducada: vuelve a iniciar sesión en Ajustes.");
        QCOMPARE(StatusMenu::entries(in).value(0).title, in.notice);
        // The notice is still set in the same inputs, so the recording text below shows that it is
        // ignored outside idle and not merely absent.
        in.state = DictationState::recording();
        QCOMPARE(StatusMenu::entries(in).value(0).title, QStringLiteral("Grabando… Ctrl+Alt+Espacio para parar"));
    }

    void menuPerStateAndAccount()
    {
        QFETCH(StatusMenu::Inputs, in);
        QFETCH(Entries, expected);
        const Entries menu = StatusMenu::entries(in);
        // The text comparison comes first for its readable output. The entry comparison after it
        // catches what describe() leaves out, such as a wrong action behind the right title.
        QCOMPARE(describe(menu), describe(expected));
        QVERIFY(menu == expected);
    }

    void iconPerState_data()
    {
        QTest::addColumn<std::optional<DictationState>>("state");
        QTest::addColumn<QString>("symbol");
        // No state yet and idle share one symbol, so the icon does not change when the first idle
        // state arrives.
        QTest::newRow("before the first change") << std::optional<DictationState>() << QStringLiteral("mic");
        QTest::newRow("idle") << std::optional(DictationState::idle()) << QStringLiteral("mic");
        QTest::newRow("recording") << std::optional(DictationState::recording()) << QStringLiteral("mic.fill");
        QTest::newRow("ready") << std::optional(DictationState::ready()) << QStringLiteral("text.bubble");
        QTest::newRow("injecting") << std::optional(DictationState::injecting()) << QStringLiteral("keyboard");
        QTest::newRow("error") << std::optional(DictationState::error(QStringLiteral("x")))
                               << QStringLiteral("exclamationmark.triangle");
    }
    void iconPerState()
    {
        QFETCH(std::optional<DictationState>, state);
        QTEST(StatusMenu::symbol(state), "symbol");
    }

    // A missing part becomes "?" in its own place, and the "v" and the brackets stay.
    void versionLine_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("line");
        QTest::newRow("both") << QStringLiteral("0.1.0") << QStringLiteral("7") << QStringLiteral("v0.1.0 (7)");
        QTest::newRow("no build number") << QStringLiteral("0.1.0") << QString() << QStringLiteral("v0.1.0 (?)");
        QTest::newRow("no version") << QString() << QStringLiteral("7") << QStringLiteral("v? (7)");
        QTest::newRow("neither") << QString() << QString() << QStringLiteral("v? (?)");
    }
    void versionLine()
    {
        QFETCH(QString, version);
        QFETCH(QString, build);
        QTEST(StatusMenu::versionLine(version, build), "line");
    }

    // Outside text in the status line: one short line, nothing hidden in it.
    void errorLine_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("line");
        QTest::newRow("short") << QStringLiteral("Inicia sesión para dictar.") << QStringLiteral("Inicia sesión para dictar.");
        QTest::newRow("first line only")
            << QStringLiteral("Error del servidor 500: fallo\n<html>\n<body>detalles</body>")
            << QStringLiteral("Error del servidor 500: fallo");
        QTest::newRow("leading blank lines") << QStringLiteral("\r\n  \nSin red\nmás") << QStringLiteral("Sin red");
        QTest::newRow("controls and overrides")
            << QStringLiteral("A\u202Egnp.exe\x1b[31m B\tC") << QStringLiteral("A gnp.exe [31m B C");
        // The limit is 60 UTF-16 units with the ellipsis included: the prefix has 24, so 35 of the
        // 200 letters fit, and 24 + 35 + 1 = 60.
        QTest::newRow("long") << QStringLiteral("Error del servidor 502: ") + QString(200, u'x')
                              << QStringLiteral("Error del servidor 502: ") + QString(35, u'x') + QStringLiteral("…");
        // Each emoji takes two units, so the text has 62 and must be cut. Keeping 59 units would
        // leave half of the first emoji; the cut moves back to 58 and the result is 59 units long.
        QTest::newRow("no surrogate split")
            << QString(58, u'a') + QStringLiteral("\U0001F600\U0001F600")
            << QString(58, u'a') + QStringLiteral("…");
    }
    void errorLine()
    {
        QFETCH(QString, message);
        QFETCH(QString, line);
        const QString shown = StatusMenu::statusText(DictationState::error(message));
        QCOMPARE(shown, line);
        QVERIFY(shown.size() <= 60);
    }

    // The menu widget kept in step in place: the same objects, "&" shown as itself, and the
    // whole error in the tooltip.
    void menuSyncedInPlace()
    {
        int chosen = 0;
        const auto dispatch = [&chosen](Action) { ++chosen; };
        // Signed in, so the menu has 13 entries: status, divider, dictation, divider, the three
        // statistics entries and the tail of six.
        const auto menu = StatusMenu::makeMenu(StatusMenu::entries(inputs(DictationState::idle(), true, {3, 2})), dispatch);
        const QList<QAction *> before = menu->actions();
        QCOMPARE(before.size(), 13);

        const QString message = QStringLiteral("Error del servidor 500: Tom & Jerry\n<p>página</p>");
        StatusMenu::syncMenu(*menu, StatusMenu::entries(inputs(DictationState::error(message))), dispatch);
        const QList<QAction *> after = menu->actions();
        QCOMPARE(after.size(), 10);
        QCOMPARE(after.at(0), before.at(0));
        // QAction reads a single "&" as the mark of a shortcut letter, so it has to be doubled
        // here. The tooltip below shows it single.
        QCOMPARE(after.at(0)->text(), QStringLiteral("Error del servidor 500: Tom && Jerry"));
        for (int i = 1; i < 4; ++i)
            QCOMPARE(after.at(i), before.at(i));
        // Signed out, the statistics at 4 to 6 are gone, so the tail moves up by three: the object
        // now at 4 was at 7, and the one at 9 was at 12.
        for (int i = 4; i < 10; ++i)
            QCOMPARE(after.at(i), before.at(i + 3));
        QCOMPARE(StatusMenu::toolTip(DictationState::error(message)),
                 QStringLiteral("Dixo\nError del servidor 500: Tom & Jerry <p>página</p>"));
        QCOMPARE(StatusMenu::toolTip(DictationState::idle()), QStringLiteral("Dixo"));

        // Back again: the statistics lines come back in their places, under new ids.
        StatusMenu::syncMenu(*menu, StatusMenu::entries(inputs(DictationState::recording(), true, {3, 2})), dispatch);
        QCOMPARE(menu->actions().size(), 13);
        QCOMPARE(menu->actions().at(2), before.at(2));
        QCOMPARE(menu->actions().at(2)->text(), QStringLiteral("Detener dictado"));
        QCOMPARE(menu->actions().at(4)->text(), QStringLiteral("Esta semana: 2 palabras"));
        QCOMPARE(menu->actions().at(12), before.at(12));
        // This action was made by makeMenu() and kept through two syncs that were each given the
        // dispatcher again, so a count of 1 shows that syncing adds no second call. Triggering the
        // statistics line dispatches nothing.
        menu->actions().at(2)->trigger();
        menu->actions().at(4)->trigger();
        QCOMPARE(chosen, 1);
    }

    void websiteFromTheSetting_data()
    {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<QString>("host");
        QTest::newRow("default") << QByteArray() << QStringLiteral("dixo.app");
        QTest::newRow("configured") << QByteArray("https://www.example.net/x") << QStringLiteral("www.example.net");
        QTest::newRow("not an address") << QByteArray("dixo dot app") << QStringLiteral("dixo.app");
    }
    void websiteFromTheSetting()
    {
        QFETCH(QByteArray, setting);
        // A null array stands for an unset variable. The rows run in one process, so the address
        // has to be read anew at each call for the second and third to pass.
        if (setting.isNull())
            qunsetenv("DIXO_WEBSITE_URL");
        else
            qputenv("DIXO_WEBSITE_URL", setting);
        QTEST(StatusMenu::websiteUrl().host(), "host");
        qunsetenv("DIXO_WEBSITE_URL");
    }
};

// QMenu is a widget and needs a QApplication, which this macro creates; the guiless variant would
// not do.
QTEST_MAIN(StatusMenuTest)
#include "StatusMenuTest.moc"
