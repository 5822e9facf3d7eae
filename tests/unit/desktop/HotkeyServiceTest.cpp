/*
 * Drives HotkeyService through a FakeGlobalHotkey, so registration, key presses and teardown can
 * be checked without grabbing a real key. Each test sets up the fake, moves it into a service and
 * keeps a raw pointer or the shared call list to reach it afterwards. Results are read from the
 * log, from the fake's record of calls and from the `_hotkeyAction` slot, which lives outside the
 * service. A press only posts its action, so a test must let the event loop run before it counts.
 */
#include "dictation/HotkeyService.h"
#include "support/FakeDesktop.h"
#include "support/LogFile.h"

#include <QTest>

using namespace dixo;
using namespace dixo::test;

namespace {

// Keeps the service's own lines in their logged order, so that messages from other sources cannot
// upset the exact list comparisons.
QStringList serviceLines()
{
    QStringList lines = LogFile::lines();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const QString &l) { return !l.startsWith(u"[HotkeyService] "); }),
                lines.end());
    return lines;
}

} // namespace

class TestHotkeyService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        LogFile::clear();
        // The slot outlives a single test function, and an action left in it could refer to locals
        // that no longer exist.
        _hotkeyAction = nullptr;
    }

    void registrationLog_data()
    {
        QTest::addColumn<int>("installStatus");
        QTest::addColumn<int>("registerStatus");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("registered") << 0 << 0
                                    << QStringList{QStringLiteral("[HotkeyService] InstallEventHandler status: 0 (0=OK)"),
                                                   QStringLiteral("[HotkeyService] RegisterEventHotKey status: 0 (0=OK), ref: fake-ref")};
        // Installing succeeds and registering returns 10: the ref is logged as nil and a third
        // line names the taken shortcut.
        QTest::newRow("taken by another client") << 0 << 10
                                    << QStringList{QStringLiteral("[HotkeyService] InstallEventHandler status: 0 (0=OK)"),
                                                   QStringLiteral("[HotkeyService] RegisterEventHotKey status: 10 (0=OK), ref: nil"),
                                                   QStringLiteral("[HotkeyService] Control+Alt+Space is taken by another program")};
        QTest::newRow("wayland") << 0 << GlobalHotkey::kWaylandSession
                                 << QStringList{QStringLiteral("[HotkeyService] InstallEventHandler status: 0 (0=OK)"),
                                                QStringLiteral("[HotkeyService] RegisterEventHotKey status: -2 (0=OK), ref: nil"),
                                                QStringLiteral("[HotkeyService] Wayland session: X11 grabs do not see other "
                                                               "applications' keys; bind \"dixo toggle\" in the desktop's "
                                                               "keyboard shortcuts")};
        // Both steps report failure here, yet registrationLog() still expects registerKey to be
        // called after installHandler.
        QTest::newRow("no display") << GlobalHotkey::kNoDisplay << GlobalHotkey::kNoDisplay
                                    << QStringList{QStringLiteral("[HotkeyService] InstallEventHandler status: -1 (0=OK)"),
                                                   QStringLiteral("[HotkeyService] RegisterEventHotKey status: -1 (0=OK), ref: nil"),
                                                   QStringLiteral("[HotkeyService] no X display: the hot key is unavailable")};
    }

    void registrationLog()
    {
        QFETCH(int, installStatus);
        QFETCH(int, registerStatus);
        QFETCH(QStringList, lines);
        auto hotkey = std::make_unique<FakeGlobalHotkey>();
        hotkey->installStatus = installStatus;
        hotkey->registerStatus = registerStatus;
        // Taken before the move empties `hotkey`; it is used only while the service below is
        // alive.
        FakeGlobalHotkey *fake = hotkey.get();
        {
            HotkeyService service(std::move(hotkey));
            // Checked inside the block, because the service's destructor makes further calls on
            // the fake that would join the list.
            QCOMPARE(serviceLines(), lines);
            QCOMPARE(service.hotKeyRef().has_value(), registerStatus == 0);
            // The extra parentheses keep the comma between the braces from splitting the macro's
            // arguments.
            QCOMPARE(*fake->calls, (QStringList{QStringLiteral("installHandler"), QStringLiteral("registerKey")}));
        }
    }

    void pressPostsTheActionToTheEventLoop()
    {
        auto hotkey = std::make_unique<FakeGlobalHotkey>();
        FakeGlobalHotkey *fake = hotkey.get();
        HotkeyService service(std::move(hotkey));
        int runs = 0;
        _hotkeyAction = [&] { ++runs; };
        // Drops the registration lines, so that the comparison below sees only what the press
        // logs.
        LogFile::clear();

        fake->press();
        QCOMPARE(runs, 0);   // posted, not run inside the press handler
        QCOMPARE(serviceLines(), QStringList{QStringLiteral("[HotkeyService] >>> CALLBACK FIRED")});
        // Spins the event loop until the posted action has run or the macro times out.
        QTRY_COMPARE(runs, 1);
        // Two presses before the loop gets control must not be merged into one: 1 run so far plus
        // 2 gives 3.
        fake->press();
        fake->press();
        QTRY_COMPARE(runs, 3);
    }

    void pressWithoutActionOnlyWarns()
    {
        auto hotkey = std::make_unique<FakeGlobalHotkey>();
        FakeGlobalHotkey *fake = hotkey.get();
        HotkeyService service(std::move(hotkey));
        int pressed = 0;
        service.onHotkeyPressed = [&] { ++pressed; };   // the press reads only the slot
        LogFile::clear();
        fake->press();
        QCOMPARE(serviceLines(), (QStringList{QStringLiteral("[HotkeyService] >>> CALLBACK FIRED"),
                                              QStringLiteral("[HotkeyService] >>> WARNING: _hotkeyAction is nil")}));
        // Gives anything posted the chance to run, so that the zero below means "not called" and
        // not "not called yet".
        QCoreApplication::processEvents();
        QCOMPARE(pressed, 0);
    }

    void teardownReleasesEverything()
    {
        auto hotkey = std::make_unique<FakeGlobalHotkey>();
        // The shared list survives the fake; a raw pointer to the fake could not be used after
        // service.reset().
        const std::shared_ptr<QStringList> calls = hotkey->calls;
        auto service = std::make_unique<HotkeyService>(std::move(hotkey));
        _hotkeyAction = [] {};
        // Forgets the calls made by the constructor, leaving the teardown pair: the key is
        // released first, then the handler.
        calls->clear();
        service.reset();
        QCOMPARE(*calls, (QStringList{QStringLiteral("unregisterKey"), QStringLiteral("removeHandler")}));
        QVERIFY(!_hotkeyAction);
    }
};

QTEST_GUILESS_MAIN(TestHotkeyService)
#include "HotkeyServiceTest.moc"
