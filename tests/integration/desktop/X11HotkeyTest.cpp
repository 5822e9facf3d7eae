/*
 * Checks the global hot key on an X server: a HotkeyService holds Ctrl+Alt+Space while it lives,
 * and a press sent by xdotool runs the function in the global _hotkeyAction. Registration results
 * are read from hotKeyRef and from the log. The action and the log are shared between tests, so
 * init resets both. Teardown of a service clears the action, so it has to be set after an earlier
 * service is gone.
 */
#include "dictation/HotkeyService.h"
#include "support/DesktopTestMain.h"
#include "support/LogFile.h"

#include <QSignalSpy>

using namespace dixo;
using namespace dixo::test;

class TestX11Hotkey : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        LogFile::clear();
        _hotkeyAction = nullptr;
    }

    void pressReachesTheActionAlsoWithLocks()
    {
        HotkeyService service;
        QVERIFY(service.hotKeyRef().has_value());
        QVERIFY(LogFile::contents().contains(u"[HotkeyService] RegisterEventHotKey status: 0 (0=OK), ref: "));
        int presses = 0;
        _hotkeyAction = [&] { ++presses; };

        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+space")}));
        QTRY_COMPARE(presses, 1);
        QVERIFY(LogFile::contents().contains(u"[HotkeyService] >>> CALLBACK FIRED\n"));

        // With NumLock on, and with CapsLock on, the combination must still fire.
        for (const QString &lock : {QStringLiteral("Num_Lock"), QStringLiteral("Caps_Lock")}) {
            // X reports active locks as modifiers, so a grab for plain Ctrl+Alt would not match
            // with one on. The second press of the lock key turns it off again for the next round.
            // Each round adds one press: 1 + 2 = 3.
            QVERIFY(xdotool({QStringLiteral("key"), lock}));
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+space")}));
            QVERIFY(xdotool({QStringLiteral("key"), lock}));
        }
        QTRY_COMPARE(presses, 3);

        // Other combinations are not ours.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+space"), QStringLiteral("ctrl+alt+shift+space")}));
        // A valid press as the end marker: once it has raised the count from 3 to 4, the
        // combinations sent before it have had their turn.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+space")}));
        QTRY_COMPARE(presses, 4);
        QTest::qWait(100);
        QCOMPARE(presses, 4);
    }

    void combinationHeldByAnotherClient()
    {
        HotkeyService first;
        QVERIFY(first.hotKeyRef().has_value());
        // Drops the first service's status line, so the one matched below comes from the second.
        LogFile::clear();
        {
            HotkeyService second;   // a connection of its own: another client for the server
            QVERIFY(!second.hotKeyRef().has_value());
            QVERIFY2(LogFile::contents().contains(u"[HotkeyService] RegisterEventHotKey status: 10 (0=OK), ref: nil\n"),
                     qPrintable(LogFile::contents()));
        }
        // The refused registration took nothing from the first one.
        int presses = 0;
        _hotkeyAction = [&] { ++presses; };
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+space")}));
        QTRY_COMPARE(presses, 1);
    }

    void teardownFreesTheCombination()
    {
        int presses = 0;
        {
            HotkeyService service;
            _hotkeyAction = [&] { ++presses; };
        }
        QVERIFY(!_hotkeyAction);
        // Set again so that a press still delivered would be counted; with no action the 0 below
        // would prove nothing.
        _hotkeyAction = [&] { ++presses; };
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+space")}));
        QTest::qWait(200);
        QCOMPARE(presses, 0);
        // Free again for the next owner.
        HotkeyService next;
        QVERIFY(next.hotKeyRef().has_value());
    }

    void waylandSessionReportsWhy()
    {
        qputenv("XDG_SESSION_TYPE", "wayland");
        HotkeyService service;
        // Restored before the first QVERIFY, which returns from the test on failure and would
        // leave the later tests with the wayland value.
        qputenv("XDG_SESSION_TYPE", "x11");
        QVERIFY(!service.hotKeyRef().has_value());
        QVERIFY(LogFile::contents().contains(u"RegisterEventHotKey status: -2 (0=OK), ref: nil\n"));
        QVERIFY(LogFile::contents().contains(u"bind \"dixo toggle\""));
    }
};

DIXO_DESKTOP_TEST_MAIN(TestX11Hotkey, PrivateDisplay::Options{})
#include "X11HotkeyTest.moc"
