/*
 * Checks the key monitors with keys sent by xdotool on an X server. A global monitor observes
 * presses that go to another client's window, played by PasteTarget, which reports what it
 * receives as text. A local monitor gets the presses for this process's own windows, and its
 * return value decides whether they go on to the window. The handlers capture local variables by
 * reference, so each test removes its monitors before those variables go out of scope.
 */
#include "platform/KeyMonitors.h"
#include "support/DesktopTestMain.h"
#include "support/PasteTarget.h"

#include <QShortcut>
#include <QWindow>

using namespace dixo;
using namespace dixo::test;

class TestX11KeyMonitors : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void globalMonitorObservesOtherClients()
    {
        PasteTarget target;
        QVERIFY(target.start());
        // Keys go to the focused window, so nothing is sent until the target reports that it has
        // the focus.
        QVERIFY(target.waitFor(QStringLiteral("focus in")));

        KeyMonitors &monitors = systemKeyMonitors();
        QList<quint32> seen;
        const std::optional<KeyMonitorHandle> handle =
            monitors.addGlobalMonitorForKeyDown([&](const KeyDownEvent &event) { seen << event.nativeKeyCode; });
        QVERIFY(handle.has_value());

        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("a")}));
        QTRY_COMPARE(seen.size(), 1);
        // The key still reached its window.
        QCOMPARE(target.waitFor(QStringLiteral("key a ")), std::optional<QString>(QStringLiteral("0")));

        // Modifiers alone and the hot key are not key presses for the stop keys.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("shift"), QStringLiteral("ctrl+alt+space")}));
        // One countable press after those to be ignored: b takes the count from 1 to 2, and Ctrl
        // must not add another.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+b")}));
        QTRY_COMPARE(seen.size(), 2);
        QTest::qWait(100);
        QCOMPARE(seen.size(), 2);

        monitors.removeMonitor(*handle);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("c")}));
        // The target's report shows that c was delivered, so an unchanged count comes from the
        // removal and not from a key still on its way.
        QVERIFY(target.waitFor(QStringLiteral("key c ")));
        QTest::qWait(100);
        QCOMPARE(seen.size(), 2);
    }

    void handlerMayRemoveItsMonitor()
    {
        PasteTarget target;
        QVERIFY(target.start());
        KeyMonitors &monitors = systemKeyMonitors();
        // Declared ahead of the monitor because the handler reads it by reference; it is filled
        // before the first key is sent.
        std::optional<KeyMonitorHandle> handle;
        int seen = 0;
        handle = monitors.addGlobalMonitorForKeyDown([&](const KeyDownEvent &) {
            ++seen;
            // Removes the monitor while its own handler is running. Of a, b and c only the first
            // may be counted, even if the others are already queued.
            monitors.removeMonitor(*handle);
        });
        QVERIFY(handle.has_value());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        QVERIFY(target.waitFor(QStringLiteral("key c ")));
        QTRY_COMPARE(seen, 1);
        QTest::qWait(100);
        QCOMPARE(seen, 1);
    }

    void localMonitorSwallowsWhenTold()
    {
        // Records the keys that get past the local monitor to the window.
        class KeyWindow : public QWindow
        {
        public:
            QList<int> keys;

        protected:
            void keyPressEvent(QKeyEvent *event) override
            {
                // Modifier keys alone are not the monitors' business.
                if (event->key() != Qt::Key_Control)
                    keys << event->key();
            }
        };
        KeyWindow window;
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        KeyMonitors &monitors = systemKeyMonitors();
        // Switches the local handler's answer between presses; seen goes up either way.
        bool swallow = true;
        int seen = 0;
        int globalSeen = 0;
        const auto local = monitors.addLocalMonitorForKeyDown([&](const KeyDownEvent &) {
            ++seen;
            return swallow ? KeyDisposition::discard : KeyDisposition::pass;
        });
        const auto global = monitors.addGlobalMonitorForKeyDown([&](const KeyDownEvent &) { ++globalSeen; });
        QVERIFY(local && global);

        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("x")}));
        QTRY_COMPARE(seen, 1);
        QVERIFY(window.keys.isEmpty());

        swallow = false;
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("y")}));
        // The exact list also shows that the discarded x did not arrive late.
        QTRY_COMPARE(window.keys, QList<int>{Qt::Key_Y});
        QCOMPARE(seen, 2);
        // Keys for our own windows are the local monitor's only.
        QCOMPARE(globalSeen, 0);

        // A key bound to a shortcut: discarded, the shortcut does not run either; passed on,
        // it runs, and the press counts once.
        int undos = 0;
        // Has the window as parent but is declared after it, so it is destroyed first and the
        // window does not delete it again.
        QShortcut undo(QKeySequence(QStringLiteral("Ctrl+Z")), &window);
        QObject::connect(&undo, &QShortcut::activated, &undo, [&] { ++undos; });
        swallow = true;
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+z")}));
        QTRY_COMPARE(seen, 3);
        swallow = false;
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+z")}));
        // Exactly 1 after two presses, so the discarded Ctrl+Z did not run the shortcut.
        QTRY_COMPARE(undos, 1);
        // Qt can send a ShortcutOverride event ahead of the key press itself, so one press may
        // show up as two events; the count must still go from 3 to 4 only.
        QCOMPARE(seen, 4);
        // The monitor took the first Ctrl+Z and the shortcut the second, so the window got
        // neither.
        QCOMPARE(window.keys, QList<int>{Qt::Key_Y});

        monitors.removeMonitor(*local);
        monitors.removeMonitor(*global);
        // With both monitors gone, z reaches the window and seen stays at 4.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("z")}));
        QTRY_COMPARE(window.keys, (QList<int>{Qt::Key_Y, Qt::Key_Z}));
        QCOMPARE(seen, 4);
    }
};

DIXO_DESKTOP_TEST_MAIN(TestX11KeyMonitors, PrivateDisplay::Options{})
#include "X11KeyMonitorsTest.moc"
