/*
 * Checks how LinuxPlatform picks one mechanism per service for a described session, and how it
 * reports the pick. A test builds SessionFacts by hand, takes the built-in registry, sometimes
 * adds entries of its own, and constructs a platform from the two. Each added entry carries a
 * name, a preference, a test of whether the session offers it and a function that makes it.
 * Results are read from choices(), from the services themselves and from the log, where
 * construction writes a start line. Hot keys differ from the paste and panel mechanisms: they are
 * made when createHotkey() is called, so their real outcome shows up after the start line.
 */
#include "dictation/HotkeyService.h"
#include "platform/AccessibilityTrust.h"
#include "platform/GlobalHotkey.h"
#include "platform/PanelShell.h"
#include "platform/SyntheticKeyboard.h"
#include "platform/linux/LinuxPlatform.h"
#include "support/FakeDesktop.h"
#include "support/LogFile.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QTest>

using namespace dixo;
using namespace dixo::test;

namespace {

// Describes a session without asking the real desktop, so the results do not depend on the machine
// running the tests. Globals and portals default to none, which leaves a Wayland session with its
// fallbacks.
SessionFacts facts(SessionFacts::Type type, const QString &desktop, const QSet<QString> &globals = {},
                   const QHash<QString, uint> &portals = {})
{
    SessionFacts result;
    result.type = type;
    result.desktop = desktop;
    result.waylandGlobals = globals;
    result.portals = portals;
    return result;
}

// Gives each caller its own registry holding the built-in mechanisms, so entries a test adds do
// not leak into another test.
LinuxPlatform::Registry builtIn()
{
    LinuxPlatform::Registry registry;
    registerMechanisms(registry);
    return registry;
}

// Stands in for a layer shell. It never takes focus, unlike the normal window that Wayland
// sessions fall back to.
class StubPanelShell final : public PanelShell
{
public:
    void prepare(QWindow *) override {}
    bool takesFocusOnShow() const override { return false; }
};

class StubKeyboard final : public SyntheticKeyboard
{
public:
    bool modifiersHeld() override { return false; }
    bool postPaste(PasteChord) override { return true; }
};

// Answers yes, which failedSetUpFallsToTheNextPreference reads back through the platform to see
// that the trust object came from the chosen paste backend.
class StubTrust final : public AccessibilityTrust
{
public:
    bool isProcessTrusted() override { return true; }
};

const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

} // namespace

// Lets addColumn and QFETCH carry the type. The macro has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(SessionFacts)

class TestLinuxPlatform : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { LogFile::clear(); }

    void choosesByWhatTheSessionOffers_data()
    {
        QTest::addColumn<SessionFacts>("session");
        QTest::addColumn<QString>("hotkey");
        QTest::addColumn<QString>("paste");
        QTest::addColumn<QString>("stopKeys");
        QTest::addColumn<QString>("panel");
        QTest::addColumn<bool>("panelTakesFocus");

        QTest::newRow("X11") << facts(SessionFacts::Type::x11, QStringLiteral("XFCE")) << QStringLiteral("X11 key grab")
                             << QStringLiteral("XTEST") << QStringLiteral("XRecord and in-application")
                             << QStringLiteral("X11 utility window") << false;
        // A session of no known type gets the same choices as X11, not the Wayland fallbacks.
        QTest::newRow("no display at all") << facts(SessionFacts::Type::none, {}) << QStringLiteral("X11 key grab")
                                           << QStringLiteral("XTEST") << QStringLiteral("XRecord and in-application")
                                           << QStringLiteral("X11 utility window") << false;
        QTest::newRow("Wayland without portals")
            << facts(SessionFacts::Type::wayland, QStringLiteral("sway")) << QStringLiteral("\"dixo toggle\" over D-Bus")
            << QStringLiteral("copy only") << QStringLiteral("in-application only") << QStringLiteral("normal window")
            << true;
    }

    void choosesByWhatTheSessionOffers()
    {
        QFETCH(SessionFacts, session);
        QFETCH(QString, hotkey);
        QFETCH(QString, paste);
        QFETCH(QString, stopKeys);
        QFETCH(QString, panel);
        QFETCH(bool, panelTakesFocus);
        LinuxPlatform platform(session, builtIn());
        QCOMPARE(platform.choices().hotkey, hotkey);
        QCOMPARE(platform.choices().paste, paste);
        QCOMPARE(platform.choices().stopKeys, stopKeys);
        QCOMPARE(platform.choices().panel, panel);
        // The panel's name and its behaviour are checked separately: the name comes from the
        // choice, the focus answer from the object that was made.
        QCOMPARE(platform.panelShell().takesFocusOnShow(), panelTakesFocus);
    }

    void oneStartLineNamesSessionAndChoices()
    {
        LinuxPlatform platform(facts(SessionFacts::Type::wayland, QStringLiteral("GNOME")), builtIn());
        const QString expected = QStringLiteral("[Platform] session=wayland (GNOME) hotkey=\"dixo toggle\" over D-Bus "
                                                "paste=copy only clipboard=Wayland selection while focused "
                                                "stopKeys=in-application only panel=normal window\n");
        // Compares the whole log, not a part of it, so any additional line written during
        // construction would fail here.
        QCOMPARE(LogFile::contents(), expected);
        static_cast<void>(platform.clipboard());
        QCOMPARE(LogFile::contents(), expected);   // once, not per service
    }

    void lowestPreferenceAmongUsableWinsTiesKeepOrder()
    {
        LinuxPlatform::Registry registry = builtIn();
        // The return type is spelled out because a lambda would otherwise return a pointer to the
        // stub, not to PanelShell.
        const auto panel = [](const SessionFacts &) -> std::unique_ptr<PanelShell> { return std::make_unique<StubPanelShell>(); };
        registry.panels.push_back({QStringLiteral("layer shell"), MechanismPreference::waylandProtocol,
                                   [](const SessionFacts &session) { return session.offersGlobal(QStringLiteral("zwlr_layer_shell_v1")); },
                                   panel});
        // Has the same preference and the same condition as the entry before it, so nothing but
        // the order of registration can decide between them.
        registry.panels.push_back({QStringLiteral("second layer shell"), MechanismPreference::waylandProtocol,
                                   [](const SessionFacts &session) { return session.offersGlobal(QStringLiteral("zwlr_layer_shell_v1")); },
                                   panel});
        LinuxPlatform offered(facts(SessionFacts::Type::wayland, QStringLiteral("sway"), {QStringLiteral("zwlr_layer_shell_v1")}),
                              registry);
        QCOMPARE(offered.choices().panel, QStringLiteral("layer shell"));
        // The same registry without the global in the session: both added entries are unusable,
        // and the built-in normal window remains.
        LinuxPlatform notOffered(facts(SessionFacts::Type::wayland, QStringLiteral("sway")), registry);
        QCOMPARE(notOffered.choices().panel, QStringLiteral("normal window"));
    }

    // A mechanism whose set-up fails gives way to the next preference, and the start line names
    // the one really made.
    void failedSetUpFallsToTheNextPreference()
    {
        LinuxPlatform::Registry registry = builtIn();
        // Shared by the added entries of this test, so that the session offers every one of them
        // and just their preferences and set-up results differ.
        const auto offered = [](const SessionFacts &session) { return session.offersGlobal(QStringLiteral("zwp_refusing")); };
        // Counts how often an added paste function runs. The functions hold a reference to it, so
        // it has to outlive the platform built below.
        int attempts = 0;
        registry.pastes.push_back({QStringLiteral("refused keyboard"), MechanismPreference::waylandProtocol, offered,
                                   [&](const SessionFacts &) -> std::unique_ptr<PasteBackend> {
                                       ++attempts;
                                       return nullptr;
                                   }});
        // The preference is one step behind the refused keyboard, so this entry is tried second.
        // It returns an object, but one with a keyboard and no trust part, which must count as a
        // failed set-up just like a null pointer.
        registry.pastes.push_back({QStringLiteral("half a keyboard"), MechanismPreference::waylandProtocol + 1, offered,
                                   [&](const SessionFacts &) {
                                       ++attempts;
                                       return std::make_unique<PasteBackend>(PasteBackend{std::make_unique<StubKeyboard>(), nullptr});
                                   }});
        registry.pastes.push_back({QStringLiteral("working keyboard"), MechanismPreference::portal, offered,
                                   [&](const SessionFacts &) {
                                       ++attempts;
                                       return std::make_unique<PasteBackend>(
                                           PasteBackend{std::make_unique<StubKeyboard>(), std::make_unique<StubTrust>()});
                                   }});
        registry.panels.push_back({QStringLiteral("refused layer shell"), MechanismPreference::waylandProtocol, offered,
                                   [](const SessionFacts &) -> std::unique_ptr<PanelShell> { return nullptr; }});
        LinuxPlatform platform(facts(SessionFacts::Type::wayland, QStringLiteral("sway"), {QStringLiteral("zwp_refusing")}),
                               registry);
        // Exactly three attempts: the null result, the incomplete one, then the one that works. A
        // higher number would mean that a mechanism is made more than once, a lower one that a
        // step was skipped.
        QCOMPARE(attempts, 3);
        QCOMPARE(platform.choices().paste, QStringLiteral("working keyboard"));
        // Calls through the platform's own services show that both halves of the working backend
        // are in use, not merely its name.
        QVERIFY(platform.accessibilityTrust().isProcessTrusted());
        QVERIFY(platform.syntheticKeyboard().postPaste(PasteChord::controlV));
        QCOMPARE(platform.choices().panel, QStringLiteral("normal window"));
        // Each failure is logged under the name of the mechanism that failed, and the start line
        // then names what replaced it.
        const QString log = LogFile::contents();
        QVERIFY2(log.contains(u"[Platform] refused keyboard could not be set up; trying the next way\n"), qPrintable(log));
        QVERIFY(log.contains(u"[Platform] half a keyboard could not be set up; trying the next way\n"));
        QVERIFY(log.contains(u"[Platform] refused layer shell could not be set up; trying the next way\n"));
        QVERIFY(log.contains(u"paste=working keyboard clipboard=Wayland selection while focused stopKeys=in-application only panel=normal window\n"));

        // Nothing usable can be made: copy only, as when nothing was offered.
        LinuxPlatform::Registry refusing = builtIn();
        refusing.pastes.insert(refusing.pastes.begin(), registry.pastes.front());
        LinuxPlatform copyOnly(facts(SessionFacts::Type::wayland, QStringLiteral("sway"), {QStringLiteral("zwp_refusing")}),
                               refusing);
        QCOMPARE(copyOnly.choices().paste, QStringLiteral("copy only"));
        QVERIFY(!copyOnly.accessibilityTrust().isProcessTrusted());
    }

    // Without a shortcut portal the hot key says why in the log, and the settings window how to
    // bind "dixo toggle" on the desktop in use.
    void withoutShortcutPortalTheToggleBindingIsExplained_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("hint");
        QTest::newRow("GNOME") << QStringLiteral("ubuntu:GNOME") << QStringLiteral("Configuración → Teclado");
        QTest::newRow("KDE") << QStringLiteral("KDE") << QStringLiteral("Preferencias del sistema → Atajos");
        QTest::newRow("sway") << QStringLiteral("sway") << QStringLiteral("bindsym Ctrl+Mod1+space exec dixo toggle");
        // A desktop without instructions of its own still gets the command to bind.
        QTest::newRow("unknown") << QStringLiteral("Lumina") << QStringLiteral("«dixo toggle»");
    }

    void withoutShortcutPortalTheToggleBindingIsExplained()
    {
        QFETCH(QString, desktop);
        QFETCH(QString, hint);
        // The desktop name goes into the environment as well as into the session facts, so code
        // that reads either one sees the same desktop.
        qputenv("XDG_CURRENT_DESKTOP", desktop.toUtf8());
        LinuxPlatform platform(facts(SessionFacts::Type::wayland, desktop), builtIn());
        // Drops the start line, which mentions \"dixo toggle\" too, so what is checked next was
        // logged by the hot key.
        LogFile::clear();
        HotkeyService service(platform.createHotkey());
        // No key is held by Dixo itself in this case: the desktop runs the command, so there is no
        // reference to a registered hot key.
        QVERIFY(!service.hotKeyRef());
        QVERIFY2(LogFile::contents().contains(QStringLiteral("[HotkeyService] Wayland session without the GlobalShortcuts "
                                                             "portal (%1): bind \"dixo toggle\"").arg(desktop)),
                 qPrintable(LogFile::contents()));
        QVERIFY2(service.bindingHint().contains(hint), qPrintable(service.bindingHint()));
        qunsetenv("XDG_CURRENT_DESKTOP");
    }

    // The start line names the hot key Dixo tries; when that is not what is bound in the end
    // (it failed, or another was made), a second line says what is.
    void whatTheHotkeyReallyBoundIsLogged_data()
    {
        QTest::addColumn<bool>("setUpFails");
        QTest::addColumn<int>("installStatus");
        QTest::addColumn<int>("registerStatus");
        QTest::addColumn<QString>("second");
        // The fallback's name as the start line prints it, inner quotes included; the expected
        // second lines below insert it for %1.
        const QString toggle = QStringLiteral("\"dixo toggle\" over D-Bus");
        QTest::newRow("bound as named") << false << 0 << 0 << QString();
        // kUnavailable is the status that shows as -3 in the expected text.
        QTest::newRow("portal refused the binding")
            << false << 0 << int(GlobalHotkey::kUnavailable)
            << QStringLiteral("hotkey=none bound: shortcut protocol failed (status -3); %1 still works").arg(toggle);
        // Installing the handler fails while registering the key succeeds. The status reported is
        // that of the failed step, 5.
        QTest::newRow("handler refused") << false << 5 << 0
                                         << QStringLiteral("hotkey=none bound: shortcut protocol failed (status 5); %1 still works").arg(toggle);
        // When nothing could be made, the fallback takes over, and the line names both what is
        // used now and what had been announced.
        QTest::newRow("set-up failed: the fallback") << true << 0 << 0 << QStringLiteral("hotkey=%1 (not shortcut protocol)").arg(toggle);
    }

    void whatTheHotkeyReallyBoundIsLogged()
    {
        QFETCH(bool, setUpFails);
        QFETCH(int, installStatus);
        QFETCH(int, registerStatus);
        QFETCH(QString, second);
        LinuxPlatform::Registry registry = builtIn();
        // Offered through a global that this test's session has, and preferred to the built-in
        // fallback. The function reads the row's values by reference when it runs, which is in
        // createHotkey().
        registry.hotkeys.push_back({QStringLiteral("shortcut protocol"), MechanismPreference::waylandProtocol,
                                    [](const SessionFacts &session) { return session.offersGlobal(QStringLiteral("zwp_test_shortcuts")); },
                                    [&](const SessionFacts &) -> std::unique_ptr<GlobalHotkey> {
                                        if (setUpFails)
                                            return nullptr;
                                        auto hotkey = std::make_unique<FakeGlobalHotkey>();
                                        hotkey->installStatus = installStatus;
                                        hotkey->registerStatus = registerStatus;
                                        return hotkey;
                                    }});
        LinuxPlatform platform(facts(SessionFacts::Type::wayland, QStringLiteral("KDE"), {QStringLiteral("zwp_test_shortcuts")}),
                               registry);
        // Holds for every row, including the one whose set-up fails: the start line is written
        // before the hot key is made, so it names the intended mechanism.
        QVERIFY2(LogFile::contents().contains(QStringLiteral("[Platform] session=wayland (KDE) hotkey=shortcut protocol paste=")),
                 qPrintable(LogFile::contents()));
        // From here on the log holds just what making and binding the hot key writes.
        LogFile::clear();
        HotkeyService service(platform.createHotkey());
        // The reference follows registration alone. In the \"handler refused\" row (install 5,
        // register 0) there is one, although the log line says that none is bound.
        QCOMPARE(bool(service.hotKeyRef()), !setUpFails && registerStatus == 0);
        // Picks out the second line by its start. The start line begins with \"[Platform]
        // session=\" and so would not match, nor would a line about a failed set-up.
        QStringList platformLines = LogFile::lines().filter(QRegularExpression(QStringLiteral("^\\[Platform\\] hotkey")));
        // An empty expectation means no second line at all: a hot key bound as announced has
        // nothing to correct.
        QCOMPARE(platformLines, second.isEmpty() ? QStringList() : QStringList{QStringLiteral("[Platform] ") + second});
    }

    // The fallback never binds a key, as its start line says: nothing more to tell.
    void theToggleFallbackAddsNoLine()
    {
        LinuxPlatform platform(facts(SessionFacts::Type::wayland, QStringLiteral("sway")), builtIn());
        LogFile::clear();
        HotkeyService service(platform.createHotkey());
        QVERIFY(!service.hotKeyRef());
        // HotkeyService may log its own explanation; the check is limited to lines from the
        // platform.
        QVERIFY2(LogFile::lines().filter(QStringLiteral("[Platform]")).isEmpty(), qPrintable(LogFile::contents()));
    }

    void desktopNamesAreColonSeparated()
    {
        const SessionFacts ubuntu = facts(SessionFacts::Type::wayland, QStringLiteral("ubuntu:GNOME"));
        // Each part between colons is compared as a whole and without regard to case:
        // \"ubuntu:GNOME\" matches \"gnome\", but not the longer \"GNOME-Flashback\".
        QVERIFY(ubuntu.isDesktop(QStringLiteral("gnome")));
        QVERIFY(!ubuntu.isDesktop(QStringLiteral("GNOME-Flashback")));
        // The number is the portal's version. Version 1 satisfies a query without a minimum but
        // not one asking for 2, and a portal missing from the table is not offered at all.
        const SessionFacts versions = facts(SessionFacts::Type::wayland, {}, {}, {{kRemoteDesktop, 1}});
        QVERIFY(versions.offersPortal(kRemoteDesktop));
        QVERIFY(!versions.offersPortal(kRemoteDesktop, 2));
        QVERIFY(!versions.offersPortal(kShortcuts));
    }
};

int main(int argc, char **argv)
{
    // Has to be set before QGuiApplication is constructed, because that is when Qt loads its
    // platform plugin. With \"offscreen\" the tests need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TestLinuxPlatform test;
    return QTest::qExec(&test, argc, argv);
}

#include "LinuxPlatformTest.moc"
