/*
 * Runs the history window end to end over a SQLite-backed store: entries are added, the controller
 * shows them, and the checks read both the view model and the QML items found by object name. The
 * slots share one store, one controller and one list of inserted texts. Qt Test runs them in
 * declaration order and they build on each other: the first ends with three entries listed, the
 * second empties the store, and the third adds its own.
 */
#include "history/HistoryStore.h"
#include "history/HistoryViewModel.h"
#include "history/HistoryWindowController.h"
#include "support/TestService.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

using namespace dixo;
using namespace dixo::test;

namespace {

// Every item below `root` (delegates included) that shows exactly `text`.
QList<QQuickItem *> itemsShowing(QQuickItem *root, const QString &text)
{
    QList<QQuickItem *> found;
    // Follows the visual tree rather than QObject ownership, because a view's delegates are
    // reachable by parent item. `root` itself is not tested.
    for (QQuickItem *child : root->childItems()) {
        if (child->property("text").toString() == text)
            found << child;
        found << itemsShowing(child, text);
    }
    return found;
}

} // namespace

// The history window on the test's X server, over a real SQLite file.
class HistoryWindowTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Declared after the directory and before the controller, so destruction runs controller,
    // store, directory.
    std::unique_ptr<HistoryStore> m_store;
    QStringList m_inserted;
    HistoryWindowController m_controller;

    QObject *item(const char *name) const
    {
        return m_controller.window()->contentItem()->findChild<QObject *>(QString::fromLatin1(name));
    }

    // `minutesAgo` alone decides the place in the list: 30 gives a time 1800 seconds back, older
    // than 10.
    void add(const QString &text, int minutesAgo, std::optional<QString> improved = std::nullopt)
    {
        HistoryEntry entry;
        entry.time = QDateTime::currentDateTime().addSecs(-60 * minutesAgo);
        entry.duration = 3;
        entry.engine = QStringLiteral("custom");
        entry.transcription = text;
        entry.improved = std::move(improved);
        entry.outcome = QStringLiteral("pasted");
        // On failure QVERIFY returns from this helper only; the calling slot goes on, though the
        // test is marked as failed.
        QVERIFY(m_store->add(entry));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_store = std::make_unique<HistoryStore>(m_dir.filePath(QStringLiteral("history.sqlite")));
        add(QStringLiteral("primera nota"), 30);
        add(QStringLiteral("lista de la compra"), 20, QStringLiteral("Lista de la compra: pan."));
        add(QStringLiteral("<b>marcado</b> literal"), 10);
    }

    void showsNewestFirstAndSearches()
    {
        m_controller.show(*m_store, [this](const QString &text) { m_inserted << text; });
        QVERIFY(QTest::qWaitForWindowExposed(m_controller.window()));
        HistoryViewModel *model = m_controller.viewModel();
        QCOMPARE(model->entries().size(), 3);
        QCOMPARE(model->entries()[0].toMap().value(QStringLiteral("text")).toString(), QStringLiteral("<b>marcado</b> literal"));
        // The improved text takes the place of the transcription where there is one.
        QCOMPARE(model->entries()[1].toMap().value(QStringLiteral("text")).toString(), QStringLiteral("Lista de la compra: pan."));
        QTRY_COMPARE(item("entryList")->property("count").toInt(), 3);

        // "pan" occurs only in the improved text of one entry, so a single hit shows that the
        // search covers that text and ignores case.
        item("searchField")->setProperty("text", QStringLiteral("PAN"));
        QTRY_COMPARE(model->entries().size(), 1);
        QVERIFY(item("summaryText")->property("text").toString().isEmpty());
        item("searchField")->setProperty("text", QStringLiteral("nada de esto"));
        QTRY_COMPARE(model->entries().size(), 0);
        QCOMPARE(item("summaryText")->property("text").toString(), QStringLiteral("Nada coincide con la búsqueda."));
        // Clearing the field brings back all three entries; the next slot addresses them by index.
        item("searchField")->setProperty("text", QString());
        QTRY_COMPARE(model->entries().size(), 3);
    }

    void copyInsertAgainAndDelete()
    {
        HistoryViewModel *model = m_controller.viewModel();
        model->copy(1);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Lista de la compra: pan."));

        // Index 2 is the oldest entry, since the list runs newest first.
        model->insertAgain(2);
        QCOMPARE(m_inserted, QStringList{QStringLiteral("primera nota")});
        QTRY_VERIFY(!m_controller.window()->isVisible());   // out of the way of the target

        // Inserting hid the window, so it is shown again before entries are removed.
        m_controller.show(*m_store, [this](const QString &text) { m_inserted << text; });
        model->remove(0);
        QCOMPARE(model->entries().size(), 2);
        QCOMPARE(m_store->entries().size(), 2);
        model->removeAll();
        QVERIFY(m_store->entries().isEmpty());
        // An empty store has its own message, different from the one for a search without hits.
        QCOMPARE(item("summaryText")->property("text").toString(), QStringLiteral("Aún no hay dictados guardados."));
    }

    // A dictated text is shown as it was said: markup in it is neither rendered nor fetched.
    void outsideTextIsPlainText()
    {
        TestService probe;
        const QString markup = QStringLiteral("<img src=%1/x.png> <b>negrita</b>").arg(probe.url().toString());
        add(markup, 1);
        m_controller.show(*m_store, [this](const QString &text) { m_inserted << text; });
        QVERIFY(QTest::qWaitForWindowExposed(m_controller.window()));
        QQuickItem *root = m_controller.window()->contentItem();
        QTRY_COMPARE(itemsShowing(root, markup).size(), 1);
        QCOMPARE(itemsShowing(root, markup).first()->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(!m_controller.window()->grabWindow().isNull());

        // Where markup is taken as such, the same tag is fetched: once that has happened, the
        // window's own request would have arrived too.
        QQmlComponent control(qmlEngine(root->childItems().first()));
        control.setData(QStringLiteral("import QtQuick\nText { textFormat: Text.RichText; text: '<img src=%1/control.png>' }")
                            .arg(probe.url().toString()).toUtf8(), QUrl());
        std::unique_ptr<QObject> shown(control.create());
        QVERIFY2(shown, qPrintable(control.errorString()));
        // Without a parent item the control text would belong to no window.
        qobject_cast<QQuickItem *>(shown.get())->setParentItem(root);
        QTRY_COMPARE(probe.requests(QStringLiteral("/control.png")).size(), 1);
        QCOMPARE(probe.requests(QStringLiteral("/x.png")).size(), 0);
    }
};

QTEST_MAIN(HistoryWindowTest)
#include "HistoryWindowTest.moc"
