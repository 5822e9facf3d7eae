/*
 * Checks the panel's QML content against its model: a test puts the model into a state, then reads
 * items by object name or clicks them and looks at the callbacks. Two clocks are involved. The
 * harness clock is advanced by hand and carries a reveal to its end, while the PanelClock
 * singleton of the QML engine drives what moves on screen. Changes that reach the screen on a tick
 * or a frame are therefore awaited with QTRY macros, and tests that need exact timing replace the
 * PanelClock's time source.
 */
#include "PanelHarness.h"

#include "panel/PanelClock.h"
#include "panel/WaveformView.h"

#include <QHostAddress>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

using namespace dixo;
using namespace std::chrono_literals;
using dixo::test::PanelHarness;

namespace {

// One value per row of the table in controlsFollowTheSituation_data(); enter() turns it into model
// calls.
enum class Situation { Recording, FinalTranscription, IdleWithText, Improving, Reveal, AfterReveal,
                       RecordingAfterImprovement, EmptyIdle };

// Puts the model where the dictation controller would have it in each situation.
void enter(PanelHarness &h, Situation situation)
{
    auto &m = h.model;
    // reset() leaves the model recording, which is why the situations without recording switch it
    // off afterwards.
    m.reset();
    switch (situation) {
    case Situation::Recording:
        m.setTranscriptionText(QStringLiteral("hola"));
        return;
    case Situation::RecordingAfterImprovement:
        m.setIsRecording(false);
        m.setTranscriptionText(QStringLiteral("A"));
        m.playMagicAnimation(MagicStyle::dissolve, QStringLiteral("B"));
        // Five seconds carry the reveal past its end, so the improvement is complete before the
        // new recording starts. The undo step it leaves has to survive the reset.
        h.clock.advance(5s);
        m.reset();
        return;
    case Situation::EmptyIdle:
        m.setIsRecording(false);
        return;
    default:
        break;
    }
    m.setIsRecording(false);
    m.setTranscriptionText(QStringLiteral("texto final"));
    // A final transcription and an improvement put the model in the same phase, so the panel looks
    // the same in both.
    if (situation == Situation::FinalTranscription || situation == Situation::Improving)
        m.setMagicPhase(MagicPhase::improving);
    if (situation == Situation::Reveal || situation == Situation::AfterReveal) {
        m.playMagicAnimation(MagicStyle::dissolve, QStringLiteral("texto mejorado"));
        // 600 ms stops in the middle of the reveal, 5 s lies beyond its end.
        h.clock.advance(situation == Situation::Reveal ? 600ms : 5s);
    }
}

// A web server on the loopback that only notes the paths asked for.
class ProbeServer
{
public:
    ProbeServer()
    {
        // No port is given, so the system picks a free one and url() has to ask the server for it.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // One signal may stand for several waiting connections, hence the loop until none is
            // left.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request line such as "GET /x HTTP/1.1" splits at its blanks into "GET",
                    // "/x" and the rest, so element 1 is the path.
                    const QList<QByteArray> request = socket->readAll().split(' ');
                    if (request.size() > 1)
                        paths.append(QString::fromLatin1(request.at(1)));
                    // A complete, empty answer ends the request at once, so the image loader is
                    // not left waiting.
                    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString url(const char *path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QLatin1String(path)); }
    QStringList paths;

private:
    QTcpServer m_server;
};

// Gives the very PanelClock the panel's QML uses, as a singleton instance belongs to its engine.
// The content must already exist; null comes back if it has no engine.
PanelClock *clockOf(PanelHarness &h)
{
    QQmlEngine *engine = qmlEngine(h.controller.content());
    return engine ? engine->singletonInstance<PanelClock *>(qmlTypeId("Dixo", 1, 0, "PanelClock")) : nullptr;
}

} // namespace

// Tests build their own PanelHarness, so no model, window or clock state passes from one to the
// next. Most open the panel first and change the model afterwards; where the order is the other
// way round, that order is part of what is tested.
class PanelContentViewTest : public QObject
{
    Q_OBJECT

private slots:
    void controlsFollowTheSituation_data()
    {
        // The column names are what QTEST and QFETCH look up below, so they must match exactly, as
        // must the order of the values in the rows.
        QTest::addColumn<Situation>("situation");
        QTest::addColumn<QString>("recordLabel");
        QTest::addColumn<bool>("magic");
        QTest::addColumn<bool>("processing");
        QTest::addColumn<bool>("undo");
        QTest::addColumn<bool>("redo");
        QTest::addColumn<bool>("slider");
        QTest::addColumn<bool>("insert");
        QTest::addColumn<QString>("textView");
        const QString grabar = QStringLiteral("Grabar");
        QTest::newRow("recording") << Situation::Recording << QStringLiteral("Detener") << false << false
                                   << false << false << false << false << "liveTextView";
        QTest::newRow("final transcription running") << Situation::FinalTranscription << grabar << false << true
                                                     << false << false << false << false << "editableTextView";
        // The one row in which "magic" is enabled: there is text, nothing runs, and the text does
        // not come from a reveal that has just ended.
        QTest::newRow("idle with text") << Situation::IdleWithText << grabar << true << false << false << false
                                        << true << true << "editableTextView";
        QTest::newRow("improvement running") << Situation::Improving << grabar << false << true << false << false
                                             << false << false << "editableTextView";
        QTest::newRow("reveal running") << Situation::Reveal << grabar << false << false << false << false << false
                                        << false << "animatedTextView";
        // The improvement can be undone now, but redo stays off until something has been undone.
        // No row gets that far; undoAndRedoButtons() covers it.
        QTest::newRow("after a reveal") << Situation::AfterReveal << grabar << false << false << true << false
                                        << true << true << "editableTextView";
        QTest::newRow("recording after an improvement") << Situation::RecordingAfterImprovement
                                                        << QStringLiteral("Detener") << false << false << true
                                                        << false << false << false << "liveTextView";
        // Without text there is nothing to improve or insert, yet the slider stays usable: it does
        // not depend on the text.
        QTest::newRow("empty, not recording") << Situation::EmptyIdle << grabar << false << false << false << false
                                              << true << false << "editableTextView";
    }

    void controlsFollowTheSituation()
    {
        QFETCH(Situation, situation);
        QFETCH(QString, textView);
        PanelHarness h;
        QVERIFY(h.open());
        enter(h, situation);

        QVERIFY(h.item("recordButton")->isEnabled()); // never disabled
        // QTEST compares with the column of the given name in the current row.
        QTEST(h.item("recordLabel")->property("text").toString(), "recordLabel");
        QTEST(h.item("magicButton")->isEnabled(), "magic");
        QTEST(h.item("magicProgress")->isVisible(), "processing");
        QTEST(h.item("undoButton")->isEnabled(), "undo");
        QTEST(h.item("redoButton")->isEnabled(), "redo");
        QTEST(h.item("creativitySlider")->isEnabled(), "slider");
        QTEST(h.item("insertButton")->isEnabled(), "insert");
        QFETCH(bool, slider);
        // A disabled slider is also dimmed to 0.4, so the look is checked along with the state.
        QCOMPARE(h.item("creativitySlider")->opacity(), slider ? 1.0 : 0.4);
        // Processing alone does not dim the button; not being usable does.
        QCOMPARE(h.item("magicButton")->opacity(), h.model.canUseMagic() ? 1.0 : 0.4);
        // Exactly one of the three text views may be visible, so the two others are checked to be
        // hidden as well.
        for (const char *view : {"liveTextView", "animatedTextView", "editableTextView"})
            QCOMPARE(h.item(view)->isVisible(), textView == QLatin1String(view));
        // After a reveal the sparkles fade out over half a second.
        QTRY_COMPARE(h.item("sparkleOverlay")->isVisible(), situation == Situation::Reveal);
        // The tabs and the picker stay usable everywhere.
        QVERIFY(h.item("naturalTab")->isEnabled());
        QVERIFY(h.item("vibeTab")->isEnabled());
        QVERIFY(h.item("devicePicker")->isEnabled());
    }

    void placeholdersAndEmptyText()
    {
        PanelHarness h;
        QVERIFY(h.open());
        h.model.reset();
        QCOMPARE(h.item("liveText")->property("text").toString(), QStringLiteral("Escuchando..."));
        h.model.setTranscriptionText(QStringLiteral("primeras palabras"));
        // Taken over on the panel clock's next tick.
        QTRY_COMPARE(h.item("liveText")->property("text").toString(), QStringLiteral("primeras palabras"));

        h.model.setIsRecording(false);
        // Text made of blanks and line breaks counts as empty: the placeholder stays and there is
        // nothing to insert.
        h.model.setTranscriptionText(QStringLiteral("  \n"));
        QVERIFY(h.item("editorPlaceholder")->isVisible());
        QCOMPARE(h.item("editorPlaceholder")->property("text").toString(),
                 QStringLiteral("Pega o escribe texto aquí…"));
        QVERIFY(!h.item("insertButton")->isEnabled());
        h.model.setTranscriptionText(QStringLiteral("algo"));
        QVERIFY(!h.item("editorPlaceholder")->isVisible());
    }

    void liveTextStaysScrolledToItsEnd()
    {
        PanelHarness h;
        QVERIFY(h.open());
        h.model.reset();
        QQuickItem *live = h.item("liveTextView");
        QString text;
        // Forty sentences are far more than the view can hold, and they arrive piece by piece as
        // in a live dictation.
        for (int i = 1; i <= 40; ++i) {
            text += QStringLiteral("Frase número %1 del dictado en directo. ").arg(i);
            h.model.setTranscriptionText(text);
        }
        // The overflow has to come first: while the text still fits, there is no end to scroll to
        // and the next comparison would mean nothing.
        QTRY_VERIFY(live->property("contentHeight").toDouble() > live->height()); // laid out on the next frame
        // The end is reached when the offset equals the content height less the view height:
        // content of 300 in a view of 100 gives 200.
        QTRY_COMPARE(live->property("contentY").toDouble(),
                     live->property("contentHeight").toDouble() - live->height());
    }

    void buttonsCallTheirCallbacks()
    {
        PanelHarness h;
        QVERIFY(h.open());
        // The callbacks write into one list, so the final comparison checks their order and number
        // as well as their arguments.
        QStringList calls;
        h.model.onStopRecording = [&] { calls << QStringLiteral("stop"); };
        h.model.onStartRecording = [&] { calls << QStringLiteral("start"); };
        h.model.onInsertText = [&](const QString &text) { calls << QStringLiteral("insert:") + text; };
        h.model.onImproveText = [&](MagicStyle style, int creativity, const QString &mode) {
            calls << QStringLiteral("improve:%1:%2:%3").arg(magicStyleName(style)).arg(creativity).arg(mode);
        };

        h.model.reset();
        h.click("recordButton");
        // The stop callback here only takes a note, so the test itself has to end the recording
        // before the same button can mean "start".
        h.model.setIsRecording(false);
        h.model.setTranscriptionText(QStringLiteral("hola"));
        h.click("recordButton");
        // Set by program: the fraction is dropped.
        h.model.setCreativityLevel(3.9);
        h.click("magicButton");
        // This click also shows that pressing the magic button does not start the improving phase
        // by itself: insert would be disabled then and its call missing from the list.
        h.click("insertButton");
        QCOMPARE(calls, (QStringList{QStringLiteral("stop"), QStringLiteral("start"),
                                     QStringLiteral("improve:dissolve:3:text"), QStringLiteral("insert:hola")}));
    }

    void vibeCodingSendsPromptAndDimsTheSlider()
    {
        PanelHarness h;
        QVERIFY(h.open());
        QString mode;
        h.model.onImproveText = [&](MagicStyle, int, const QString &m) { mode = m; };
        h.model.setIsRecording(false);
        h.model.setTranscriptionText(QStringLiteral("hola"));

        // The tab changes both the mode string handed to the callback and the slider, which is
        // inactive in prompt mode.
        h.click("vibeTab");
        QVERIFY(h.model.promptMode());
        QCOMPARE(h.item("creativitySlider")->opacity(), 0.4);
        QVERIFY(!h.item("creativitySlider")->isEnabled());
        h.click("magicButton");
        QCOMPARE(mode, QStringLiteral("prompt"));

        // Going back must restore the slider as well as the mode.
        h.click("naturalTab");
        QVERIFY(!h.model.promptMode());
        QCOMPARE(h.item("creativitySlider")->opacity(), 1.0);
        h.click("magicButton");
        QCOMPARE(mode, QStringLiteral("text"));
    }

    void undoAndRedoButtons()
    {
        PanelHarness h;
        QVERIFY(h.open());
        h.model.setIsRecording(false);
        h.model.setTranscriptionText(QStringLiteral("A"));
        h.model.playMagicAnimation(MagicStyle::dissolve, QStringLiteral("B"));
        // The reveal must be over, since undo is disabled while it runs.
        h.clock.advance(5s);
        h.click("undoButton");
        QCOMPARE(h.model.transcriptionText(), QStringLiteral("A"));
        // The click changes the model at once, but the button may follow a little later, and a
        // click on a disabled button would be lost.
        QTRY_VERIFY(h.item("redoButton")->isEnabled());
        h.click("redoButton");
        QCOMPARE(h.model.transcriptionText(), QStringLiteral("B"));
    }

    void insertLabelFollowsTheTrustAnswer()
    {
        PanelHarness h;
        QVERIFY(h.open());
        // Before any answer has come the panel assumes no trust and offers to copy only.
        QCOMPARE(h.item("insertLabel")->property("text").toString(), QStringLiteral("Copiar"));
        h.controller.setAccessibilityTrusted(true);
        QCOMPARE(h.item("insertLabel")->property("text").toString(), QStringLiteral("Insertar"));
        // Trust can also be withdrawn while the panel is open, and the label has to go back.
        h.controller.setAccessibilityTrusted(false);
        QCOMPARE(h.item("insertLabel")->property("text").toString(), QStringLiteral("Copiar"));
    }

    void deviceChangesAreReportedOnlyWhenReal()
    {
        PanelHarness h;
        h.model.reset(); // selects the default, 2, before the panel shows
        QVERIFY(h.open());
        QList<quint32> reported;
        // Connected after the first reset, so the initial selection is not among the reported
        // changes.
        h.model.onDeviceChanged = [&](quint32 id) { reported.append(id); };
        QQuickItem *picker = h.item("devicePicker");
        QCOMPARE(picker->property("currentIndex").toInt(), 0);

        // Emits the picker's signal directly, as a choice from its list would, without opening the
        // list.
        QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 0)); // the selected one again
        QCOMPARE(reported, QList<quint32>{});
        QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 1));
        // Index 1 holds the device with ID 5: the callback gets the ID, not the position in the
        // list.
        QCOMPARE(reported, QList<quint32>{5});
        QCOMPARE(h.model.selectedDeviceID(), 5u);
        QCOMPARE(picker->property("currentIndex").toInt(), 1);

        // The device went away: the refresh falls back to the default, which is a change too.
        h.devices.devices = {{2, QStringLiteral("Micrófono interno")}};
        h.model.reset();
        // Choosing 5 and losing it make two reports; the repeated choice of 2 at the start made
        // none.
        QCOMPARE(reported, (QList<quint32>{5, 2}));
        QCOMPARE(picker->property("currentIndex").toInt(), 0);
    }

    void editingWritesTheTranscript()
    {
        PanelHarness h;
        QVERIFY(h.open());
        h.model.setIsRecording(false);
        QQuickItem *editor = h.item("editor");
        // Stands for typing: the change starts in the editor and must reach the model.
        editor->setProperty("text", QStringLiteral("escrito a mano"));
        QCOMPARE(h.model.transcriptionText(), QStringLiteral("escrito a mano"));
        // The other direction has to keep working after an edit by hand.
        h.model.setTranscriptionText(QStringLiteral("del dictado"));
        QCOMPARE(editor->property("text").toString(), QStringLiteral("del dictado"));
    }

    void waveformBarHeights()
    {
        PanelHarness h;
        QVERIFY(h.open());
        h.model.reset();
        // New levels enter at the right, so after three pushes they occupy the last three of the
        // 50 bars: 47, 48 and 49.
        h.model.pushLevel(0.0f);
        h.model.pushLevel(0.1f); // stored as 0.5
        h.model.pushLevel(0.3f); // stored as 1.0
        auto *waveform = qobject_cast<WaveformView *>(h.item("waveform"));
        QVERIFY(waveform);
        QCOMPARE(waveform->barCount(), 50);
        // Full level gives a height of 56 and 0.5 gives half of that, 28, while silence keeps a
        // bar of 4 instead of vanishing. Bars ease to their height over several ticks, hence the
        // waiting.
        QTRY_COMPARE(waveform->barHeight(47), 4.0);
        QTRY_COMPARE(waveform->barHeight(48), 28.0);
        QTRY_COMPARE(waveform->barHeight(49), 56.0);
        QCOMPARE(waveform->width(), 298.0);
    }

    // Levels arriving faster than the clock ticks are drawn once on its next tick, and bars
    // that do not move are not drawn again.
    void waveformDrawsAtMostOncePerTick()
    {
        PanelHarness h;
        QVERIFY(h.open());
        h.model.reset();
        auto *waveform = qobject_cast<WaveformView *>(h.item("waveform"));
        PanelClock *clock = clockOf(h);
        QVERIFY(waveform && clock);
        double now = clock->now();
        // From here on time stands still unless the test moves it, though the clock itself may go
        // on ticking.
        clock->setTimeSource([&now] { return now; });
        // Lets drawing left over from opening the panel finish, so that it does not enter the
        // count below.
        QTest::qWait(100);
        for (int i = 0; i < 10; ++i)
            h.model.pushLevel(0.3f);
        QTest::qWait(100); // taken over on the ticks; at a standing time nothing has moved yet
        const int before = waveform->paintCount();
        now += 200; // past the 0.08 s ease
        clock->tick();
        // Ten levels were pushed, yet a single paint is due for all of them.
        QTRY_COMPARE(waveform->paintCount(), before + 1);
        QCOMPARE(waveform->barHeight(49), 56.0);
        QTest::qWait(150); // more ticks, nothing moves
        QCOMPARE(waveform->paintCount(), before + 1);
        // The source refers to the local `now`, which is destroyed before the harness, so it has
        // to be taken out again first.
        clock->setTimeSource({});
    }

    // A long live transcript, grown through the document, builds only the lines in view, as
    // the text item does for a long text set at once.
    void longLiveTextDrawsOnlyWhatIsInView()
    {
        PanelHarness h;
        QVERIFY(h.open());
        h.model.reset();
        QObject *appender = h.view()->rootObject()->findChild<QObject *>(QStringLiteral("liveTextAppender"));
        QVERIFY(appender);
        // Calls the QML function by name. A failed call leaves `only` false, which looks the same
        // as a text drawn in full.
        const auto inView = [appender] {
            bool only = false;
            QMetaObject::invokeMethod(appender, "drawsOnlyWhatIsInView", Q_RETURN_ARG(bool, only));
            return only;
        };
        QString text = QStringLiteral("hola");
        h.model.setTranscriptionText(text);
        QTRY_COMPARE(h.item("liveText")->property("text").toString(), text);
        // Four characters are far too few to switch to drawing only the part in view.
        QVERIFY(!inView());
        while (text.size() <= 10000) {
            text += QStringLiteral(" palabra");
            // Words add 8 characters to a start of 4, so one length in every thousand passes:
            // 1004, 2004 and so on up to 10004, which also ends the loop.
            if (text.size() % 1000 < 8) {
                h.model.setTranscriptionText(text);
                // Gives the clock time to take over each stage, so the document really grows in
                // steps and does not receive the whole text at once.
                QTest::qWait(40);
            }
        }
        h.model.setTranscriptionText(text);
        QTRY_VERIFY(inView());
        QQuickItem *live = h.item("liveTextView");
        // Leaving out lines that are not in view must not disturb the scrolling to the end.
        QTRY_COMPARE(live->property("contentY").toDouble(), live->property("contentHeight").toDouble() - live->height());
        // A new recording starts short again.
        h.model.reset();
        QTRY_VERIFY(!inView());
    }

    // Without a title bar of the window manager's (an overlay surface) the panel has a close
    // button of its own, which closes it like the window's.
    void ownCloseButtonOnlyWithoutATitleBar()
    {
        PanelHarness h;
        QVERIFY(h.open());
        QQuickItem *button = h.item("closeButton");
        QVERIFY(button);
        QVERIFY(!button->isVisible()); // a window with the window manager's title bar
        int closed = 0;
        h.model.onClose = [&closed] { ++closed; };
        // Gives closing something to undo: the last check expects the phase to be idle again.
        h.model.setMagicPhase(MagicPhase::improving);
        // Set by hand here, so the test needs no overlay surface.
        h.controller.content()->setProperty("showsCloseButton", true);
        QVERIFY(button->isVisible());
        // Clicking before the layout is done could miss the button.
        QTRY_COMPARE(button->width(), 20.0); // placed in the header on the next frame
        QVERIFY(QTest::qWaitForWindowExposed(h.view()));
        h.click("closeButton");
        QCOMPARE(closed, 1);
        // The controller must have let go of the panel, not merely hidden it.
        QVERIFY(!h.controller.panel());
        QCOMPARE(h.model.magicPhase(), MagicPhase::idle);
    }

    void creativityStepLabel_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<QString>("label");
        QTest::newRow("1") << 1.0 << QStringLiteral("Solo formato");
        QTest::newRow("2") << 2.0 << QStringLiteral("Puntuación");
        QTest::newRow("3") << 3.0 << QStringLiteral("Equilibrado");
        // The whole part of the level picks the label, so 3.9 still reads as 3.
        QTest::newRow("3.9") << 3.9 << QStringLiteral("Equilibrado");
        QTest::newRow("4") << 4.0 << QStringLiteral("Fluido");
        QTest::newRow("5") << 5.0 << QStringLiteral("Creativo");
        // Levels outside 1 to 5 have no name and leave the label empty.
        QTest::newRow("0") << 0.0 << QString();
        QTest::newRow("6") << 6.0 << QString();
    }

    void creativityStepLabel()
    {
        QFETCH(double, level);
        PanelHarness h;
        QVERIFY(h.open());
        h.model.setCreativityLevel(level);
        QTEST(h.item("stepLabel")->property("text").toString(), "label");
    }

    // Text from outside (the service, the sound server) is shown as it is: markup in it is
    // neither interpreted nor does it make the panel fetch anything.
    void outsideTextIsPlainText()
    {
        ProbeServer probe;
        const QString markup = QStringLiteral("<img src=%1> <b>negrita</b>").arg(probe.url("/x"));
        PanelHarness h;
        // The device name is outside text as well, and has to be in place before the panel opens.
        h.devices.devices = {{2, markup}};
        QVERIFY(h.open());
        h.model.reset();
        // The same markup now passes through the live view, the editor and the reveal in turn.
        h.model.setTranscriptionText(markup);
        QTRY_COMPARE(h.item("liveText")->property("text").toString(), markup);
        h.model.setIsRecording(false);
        QCOMPARE(h.item("editor")->property("text").toString(), markup);
        h.model.playMagicAnimation(MagicStyle::dissolve, markup + QStringLiteral(" mejorado"));
        // At the start the reveal still shows the old text, so the markup is expected without the
        // added word.
        QCOMPARE(h.item("dissolveView")->property("text").toString(), markup);
        for (const char *name : {"liveText", "editor", "dissolveView"})
            QCOMPARE(h.item(name)->property("textFormat").toInt(), 0); // plain text in Text and TextEdit
        // Laid out as characters: one line far wider than a picture of nothing.
        QQuickItem *dissolve = h.item("dissolveView");
        QVERIFY(dissolve->property("contentWidth").toDouble() > 150);
        h.click("devicePicker"); // its list shows the device names
        // Grabbing the window renders a frame, so the open list is really drawn.
        QVERIFY(h.view()->grabWindow().width() > 0);

        // Where markup is taken as such, the same tag is fetched: once that has happened,
        // the panel's own requests would have arrived too.
        QQmlComponent control(qmlEngine(h.controller.content()));
        control.setData(QStringLiteral("import QtQuick\nText { textFormat: Text.RichText; text: '<img src=%1>' }")
                            .arg(probe.url("/control")).toUtf8(), QUrl());
        std::unique_ptr<QObject> shown(control.create());
        QVERIFY(shown);
        // The control text joins the panel's scene and uses the same QML engine, so its image
        // takes the same way as one from the panel would.
        qobject_cast<QQuickItem *>(shown.get())->setParentItem(h.controller.content());
        QTRY_VERIFY(probe.paths.contains(QStringLiteral("/control")));
        // On failure the message lists the paths that were asked for.
        QVERIFY2(!probe.paths.contains(QStringLiteral("/x")), qPrintable(probe.paths.join(u',')));
    }

    // The clock runs only while something moves; a panel at rest draws nothing.
    void clockRunsOnlyWhileSomethingMoves()
    {
        PanelHarness h;
        QVERIFY(h.open());
        PanelClock *clock = clockOf(h);
        QVERIFY(clock);
        h.model.reset();
        QVERIFY(clock->isRunning()); // the recording dot pulses
        h.model.setIsRecording(false);
        h.model.setTranscriptionText(QStringLiteral("texto"));
        QTRY_VERIFY(clock->isRunning()); // "Magia" is usable: its glow breathes
        h.model.setMagicPhase(MagicPhase::improving);
        QVERIFY(clock->isRunning()); // the progress indicator turns
        h.model.playMagicAnimation(MagicStyle::dissolve, QStringLiteral("texto mejorado"));
        QVERIFY(clock->isRunning()); // sparkles
        // Ends the reveal in the model; the fading that follows runs on the panel clock in real
        // time.
        h.clock.advance(5s);
        // The sparkles fade out, and the button is disabled after the reveal: all at rest.
        QTRY_VERIFY(!clock->isRunning());
        // At rest the two glows stand at fixed values, not wherever the breathing happened to
        // stop.
        QCOMPARE(h.item("faintGlow")->opacity(), 1.0);
        QCOMPARE(h.item("strongGlow")->opacity(), 0.0);
        // Editing does not move anything either.
        h.model.setTranscriptionText(QStringLiteral("texto mejorado, editado"));
        QTRY_VERIFY(!clock->isRunning());
    }

    // The dictation controller resets the model before it shows the panel.
    void recordingDotPulsesWhenShownWhileRecording()
    {
        PanelHarness h;
        // Recording is already on when the content is created, so the pulse has to start from the
        // initial state and cannot rely on a change signal.
        h.model.reset();
        QVERIFY(h.open());
        PanelClock *clock = clockOf(h);
        QVERIFY(clock);
        QTRY_VERIFY(clock->isRunning());
        QQuickItem *dot = h.item("recordingDot");
        QVERIFY(dot);
        double now = clock->now();
        // With time held still, the step below is exactly 800 ms, however slow the machine is.
        clock->setTimeSource([&now] { return now; });
        now += 800; // half a pulse: from 1.0 down to 0.3
        clock->tick();
        // The limit of 0.5 leaves some room above the 0.3 expected at this point.
        QVERIFY2(dot->opacity() < 0.5, qPrintable(QString::number(dot->opacity())));
        clock->setTimeSource({});
    }

    // A live text grown word by word is kept in several paragraphs, cut where its lines
    // break anyway: it is laid out and drawn exactly like the same text set at once.
    void grownLiveTextLooksLikeTheWholeText()
    {
        QString text;
        // Every seventh word is longer ("otrapalabra7"), so the lines do not all break after the
        // same number of words.
        for (int i = 1; i <= 60; ++i)
            text += QStringLiteral("%1palabra%2 ").arg(i % 7 == 0 ? QStringLiteral("otra") : QString()).arg(i);
        // Without the trailing blank, splitting yields exactly 60 words and no empty one at the
        // end.
        text = text.trimmed();

        const auto shown = [](PanelHarness &h, const QStringList &steps) {
            PanelClock *clock = clockOf(h);
            // Both runs start from the same invented time and advance by 40 ms a step, so the real
            // time cannot make their images differ.
            double now = 1e12;
            clock->setTimeSource([&now] { return now; });
            for (const QString &step : steps) {
                h.model.setTranscriptionText(step);
                now += 40;
                clock->tick();
            }
            now += 1000; // the scrolling has reached the end
            clock->tick();
            clock->tick();
            clock->setTimeSource({});
            // Height and image complement each other: the height reveals an extra line, the image
            // any shifted character.
            QQuickItem *live = h.item("liveText");
            return std::make_pair(live->height(), h.view()->grabWindow().copy(live->mapRectToScene(
                QRectF(0, 0, live->width(), h.item("liveTextView")->height())).toRect()));
        };
        QStringList growing;
        const QStringList words = text.split(u' ');
        // Step n holds the first n words: "palabra1", then "palabra1 palabra2", and so on to the
        // full text.
        for (int n = 1; n <= words.size(); ++n)
            growing.append(QStringList(words.mid(0, n)).join(u' '));

        PanelHarness grown;
        QVERIFY(grown.open());
        grown.model.reset();
        const auto [grownHeight, grownImage] = shown(grown, growing);
        int paragraphs = 0;
        QMetaObject::invokeMethod(grown.view()->rootObject()->findChild<QObject *>(QStringLiteral("liveTextAppender")),
                                  "paragraphCount", Q_RETURN_ARG(int, paragraphs));
        // Makes sure the grown text really was split; with a single paragraph the comparison would
        // prove nothing.
        QVERIFY2(paragraphs > 1, qPrintable(QString::number(paragraphs)));
        grown.controller.close();

        PanelHarness whole;
        QVERIFY(whole.open());
        whole.model.reset();
        // The same text in a single step is the reference for the comparison.
        const auto [wholeHeight, wholeImage] = shown(whole, {text});
        QCOMPARE(grownHeight, wholeHeight);
        QCOMPARE(grownImage, wholeImage);
    }

    void draggingTheSliderSetsCreativity()
    {
        PanelHarness h;
        QVERIFY(h.open());
        h.model.setIsRecording(false);
        QQuickItem *control = h.item("creativityControl");
        // Two pixels inside the right edge at half height, converted to scene coordinates because
        // the click goes to the window.
        const QPointF right = control->mapToScene(QPointF(control->width() - 2, control->height() / 2));
        QTest::mouseClick(h.view(), Qt::LeftButton, {}, right.toPoint());
        QCOMPARE(h.model.creativityLevel(), 5.0);

        // Inactive while improving: clicks do nothing.
        h.model.setMagicPhase(MagicPhase::improving);
        // The opposite end is used on purpose: an accepted click there would lower the level,
        // while another one at the right would leave 5 either way.
        const QPointF left = control->mapToScene(QPointF(2, control->height() / 2));
        QTest::mouseClick(h.view(), Qt::LeftButton, {}, left.toPoint());
        QCOMPARE(h.model.creativityLevel(), 5.0);
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(PanelContentViewTest)
#include "PanelContentViewTest.moc"
