#include "dictation/HotkeyService.h"
#include "dictation/TextInjector.h"
#include "platform/Clipboard.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/LinuxPlatformFactories.h"
#include "platform/linux/PortalRemoteDesktop.h"
#include "support/FakeSecureStore.h"
#include "support/LogFile.h"
#include "support/PortalTestBus.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QTest>

using namespace dixo;
using namespace dixo::test;
using namespace std::chrono_literals;

namespace {

PortalTestBus *bus = nullptr;

const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

LinuxPlatform::Registry builtIn()
{
    LinuxPlatform::Registry registry;
    registerMechanisms(registry);
    return registry;
}

QCoro::Task<> noWait(std::chrono::milliseconds)
{
    co_return;
}

} // namespace

// A GNOME Wayland session whose bus has no desktop portal, or one that never answers, or
// one that stops answering after the start: each question is given up within its limit,
// the dictation is copied and the hot key is "dixo toggle", with the reason in the log.
class TestPortalAbsent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        LogFile::clear();
        _hotkeyAction = nullptr;
    }

    // A failed check must not leave the portal frozen for the next test.
    void cleanup()
    {
        if (bus->portalRunning())
            bus->thawPortal();
    }

    // In this order on the one bus: nothing owns the portal's name, then a portal that is
    // frozen owns it.
    void copiesAndBindsTheToggle_data()
    {
        QTest::addColumn<bool>("frozenPortal");
        QTest::addColumn<QString>("why");
        QTest::newRow("no portal") << false << QStringLiteral("no desktop portal on the session bus");
        QTest::newRow("portal never answers") << true
                                              << QStringLiteral("the desktop portal did not answer within 1000 ms");
    }

    void copiesAndBindsTheToggle()
    {
        QFETCH(bool, frozenPortal);
        QFETCH(QString, why);
        if (frozenPortal) {
            QVERIFY2(bus->startPortal(), qPrintable(bus->error()));
            bus->freezePortal();
        }
        LinuxPlatform platform(SessionFacts::detect(1000ms), builtIn());
        QVERIFY(platform.session().portals.isEmpty());
        QCOMPARE(platform.choices().paste, QStringLiteral("copy only"));
        QCOMPARE(platform.choices().hotkey, QStringLiteral("\"dixo toggle\" over D-Bus"));
        const QStringList lines = LogFile::lines();
        QVERIFY2(lines.contains(QStringLiteral("[Platform] Desktop portal: %1; counted as absent").arg(why)),
                 qPrintable(LogFile::contents()));
        QVERIFY(!platform.accessibilityTrust().isProcessTrusted());

        HotkeyService hotkey(platform.createHotkey());
        QVERIFY(!hotkey.hotKeyRef());
        QVERIFY(hotkey.bindingHint().contains(u"«dixo toggle»"));
        QVERIFY2(LogFile::contents().contains(u"[HotkeyService] Wayland session without the GlobalShortcuts portal (GNOME): "
                                              u"bind \"dixo toggle\" in the desktop's keyboard shortcuts\n"),
                 qPrintable(LogFile::contents()));

        const QString text = QStringLiteral("dictado sin portal");
        TextInjector::Platform injector{&platform.accessibilityTrust(), &platform.clipboard(),
                                        &platform.syntheticKeyboard(), &platform.activeWindow(), noWait};
        QCOMPARE(QCoro::waitFor(TextInjector::inject(text, injector)), TextInjector::Result::copied);
        QCOMPARE(platform.clipboard().text(), std::optional(text));
    }

    // The portal answered at the start and then stops: the keyboard session and the shortcut
    // are given up within their limits.
    void portalThatStopsAnsweringIsGivenUp()
    {
        if (!bus->portalRunning())
            QVERIFY(bus->startPortal());
        bus->thawPortal();
        const SessionFacts facts = SessionFacts::detect(5000ms);
        QCOMPARE(facts.portals.value(kRemoteDesktop), 2u);
        QCOMPARE(facts.portals.value(kShortcuts), 1u);
        QCOMPARE(facts.portalBackends.value(kShortcuts), PortalTestBus::kBackendName);
        bus->freezePortal();

        FakeSecureStore store;
        PortalRemoteDesktop::Limits limits;
        limits.call = 500ms;
        limits.pasteWait = 100ms;
        PortalRemoteDesktop portal(QDBusConnection::sessionBus(), store, limits, 2, facts.portalBackends.value(kRemoteDesktop));
        portal.start();
        // A paste while the portal is asked waits only its own limit.
        QVERIFY(!portal.postPaste(PasteChord::controlV));
        QVERIFY(LogFile::contents().contains(u"no keyboard session for this paste; the text stays on the clipboard"));
        QTRY_COMPARE(portal.state(), PortalRemoteDesktop::State::failed);
        QVERIFY2(LogFile::contents().contains(
                     u"[TextInjector] RemoteDesktop portal: CreateSession no answer in time; text is only copied\n"),
                 qPrintable(LogFile::contents()));
        QVERIFY(!portal.isProcessTrusted());

        HotkeyService hotkey(createPortalGlobalHotkey(facts.portalBackends.value(kShortcuts), {500ms, 500ms}));
        QVERIFY(!hotkey.hotKeyRef());
        QVERIFY(hotkey.bindingHint().contains(u"«dixo toggle»"));
        QVERIFY2(LogFile::contents().contains(u"[HotkeyService] GlobalShortcuts portal: CreateSession no answer in time; "
                                              u"bind \"dixo toggle\" in the desktop's keyboard shortcuts\n"),
                 qPrintable(LogFile::contents()));
    }

    // The desktop ends the shortcut (it says so, or the process that holds it ends): one log
    // line, and the settings window tells how to bind "dixo toggle" instead.
    void shortcutEndedByTheDesktop_data()
    {
        QTest::addColumn<bool>("portalEnds");
        QTest::addColumn<QString>("why");
        QTest::newRow("closed") << false << QStringLiteral("the desktop closed the shortcut session");
        // The portal and the backend name it owns end together: either may be seen first.
        QTest::newRow("portal ended") << true << QStringLiteral("ended, and the shortcut with it");
    }

    void shortcutEndedByTheDesktop()
    {
        QFETCH(bool, portalEnds);
        QFETCH(QString, why);
        if (!bus->portalRunning())
            QVERIFY(bus->startPortal());
        HotkeyService hotkey(createPortalGlobalHotkey(PortalTestBus::kBackendName));
        int lost = 0;
        hotkey.onLost = [&] { ++lost; };
        QVERIFY2(hotkey.hotKeyRef(), qPrintable(LogFile::contents()));
        QVERIFY(hotkey.bindingHint().isEmpty());
        int presses = 0;
        _hotkeyAction = [&] { ++presses; };
        bus->control(QStringLiteral("Activate"));
        QTRY_VERIFY2(presses == 1, qPrintable(LogFile::contents()));

        if (portalEnds) {
            bus->killPortal();
        } else {
            bus->control(QStringLiteral("CloseSessions"));
        }
        QTRY_COMPARE(lost, 1);
        QVERIFY(!hotkey.hotKeyRef());
        QVERIFY(hotkey.bindingHint().contains(u"«dixo toggle»"));
        const QStringList lines = LogFile::lines().filter(u"no longer reaches Dixo");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.constFirst().startsWith(u"[HotkeyService] GlobalShortcuts portal: ")
                     && lines.constFirst().contains(why + QStringLiteral("; Control+Alt+Space no longer reaches Dixo: "
                                                                         "bind \"dixo toggle\" in the desktop's keyboard "
                                                                         "shortcuts")),
                 qPrintable(LogFile::contents()));
    }
};

int main(int argc, char **argv)
{
    static PortalTestBus portalBus(PortalTestBus::Keyring::none);
    if (!portalBus.isReady())
        qFatal("no bus: %s", qPrintable(portalBus.error()));
    bus = &portalBus;
    portalBus.actAsWaylandSession(QStringLiteral("gnome"), "GNOME");
    QGuiApplication app(argc, argv);
    TestPortalAbsent test;
    return QTest::qExec(&test, argc, argv);
}

#include "PortalAbsentTest.moc"
