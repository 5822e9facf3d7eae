/*
 * Runs the hotkey and paste mechanisms against a live KDE session, with real D-Bus services,
 * dialogs and key presses. main starts the session and points the file-level pointer at it; the
 * tests then press keys through that pointer to answer dialogs and trigger the shortcut. Pastes
 * are checked from the far end, by the text a separate client process reports having received, and
 * much of the rest by searching the log. The portal works asynchronously, so nearly every step
 * waits for a state, a log line or a client report before the next one starts.
 */
#include "dictation/HotkeyService.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/LinuxPlatformFactories.h"
#include "platform/linux/PortalRemoteDesktop.h"
#include "platform/linux/WaylandDataControlClipboard.h"
#include "platform/linux/WlrConnection.h"
#include "support/DesktopPortalSession.h"
#include "support/FakeSecureStore.h"
#include "support/LogFile.h"
#include "../wayland/WaylandTestClient.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>


using namespace dixo;
using namespace dixo::test;

namespace {

// Borrowed from the static object in main, which sets it before any test runs; the helpers use it
// without a null check.
KdeSession *session = nullptr;

const QString kGlobalAccel = QStringLiteral("org.kde.kglobalaccel");

// The kglobalaccel component that holds a shortcut named `name`, as an object path.
QString componentWith(const QString &name)
{
    // An empty result covers a failed call, a time-out and a name not registered yet, so a caller
    // can simply poll until it is non-empty.
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QDBusMessage all = bus.call(QDBusMessage::createMethodCall(
        kGlobalAccel, QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"),
        QStringLiteral("allComponents")), QDBus::Block, 5000);
    if (all.type() != QDBusMessage::ReplyMessage || all.arguments().isEmpty())
        return {};
    // Qt delivers an array of object paths as a raw QDBusArgument, which has to be unpacked by
    // hand; the string array further down converts directly with toStringList.
    QList<QDBusObjectPath> paths;
    all.arguments().constFirst().value<QDBusArgument>() >> paths;
    for (const QDBusObjectPath &path : paths) {
        const QDBusMessage names = bus.call(QDBusMessage::createMethodCall(
            kGlobalAccel, path.path(), QStringLiteral("org.kde.kglobalaccel.Component"),
            QStringLiteral("shortcutNames")), QDBus::Block, 5000);
        // A component that fails to answer is passed over, so one bad entry does not hide a match
        // in a later one.
        if (names.type() == QDBusMessage::ReplyMessage && !names.arguments().isEmpty()
            && names.arguments().constFirst().toStringList().contains(name))
            return path.path();
    }
    return {};
}

// The desktop ends a portal session as it does from its own side: KDE's portal backend closes
// it and says so (Closed), which the portal passes on.
bool closeFromTheDesktop(const QString &handle)
{
    // The call goes to the backend's own bus name, with the session handle as the object path. A
    // true result only says that Close was answered; the application learns of it later, so
    // callers still have to wait for the effect.
    QDBusMessage close = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.impl.portal.desktop.kde"),
                                                        handle, QStringLiteral("org.freedesktop.impl.portal.Session"),
                                                        QStringLiteral("Close"));
    return QDBusConnection::sessionBus().call(close, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

// Starts the keyboard session, answering the desktop's dialog as a user at the keyboard would.
bool startAnswering(PortalRemoteDesktop &portal)
{
    // start() returns while the state is still starting. The first pause gives the dialog time to
    // appear before any key is pressed.
    portal.start();
    QTest::qWait(1500);
    // Enter is repeated because an early press can miss the dialog. The state is checked before
    // each press, so that no Enter goes to the text field once the dialog is gone. Ten rounds of
    // 700 ms make about 7 s.
    for (int attempt = 0; attempt < 10 && portal.state() == PortalRemoteDesktop::State::starting; ++attempt) {
        if (!session->pressKeys({28}))   // Enter: the dialog's default button
            return false;
        QTest::qWait(700);
    }
    // Only started ends this wait early: a refused or failed session uses up the full 10 s and
    // then gives false.
    return QTest::qWaitFor([&] { return portal.state() == PortalRemoteDesktop::State::started; }, 10000);
}

// Pastes `text` from the data-control clipboard; the field's whole text once it ends with it.
std::optional<QString> pasteInto(PortalRemoteDesktop &portal, ClientLines &lines, WaylandDataControlClipboard &clipboard,
                                 const QString &text)
{
    // The new text must be on offer before the chord is sent, since the field reads the clipboard
    // when the keys arrive; the pause leaves time for the offer to get through.
    clipboard.setText(text, Selection::clipboard);
    QTest::qWait(200);
    if (!portal.postPaste(PasteChord::controlV))
        return std::nullopt;
    std::optional<QString> received;
    // The client reports the whole field, so earlier pastes come first and only the end is
    // compared. Reports that do not match yet are skipped, and each wait has its own 10 s, so the
    // loop gives up only after that long without a report.
    while ((received = lines.waitFor(QStringLiteral("text"), 10000))) {
        if (fromHex(*received).endsWith(text))
            return fromHex(*received);
    }
    return std::nullopt;
}

} // namespace

// Qt Test runs the slots in the order they are declared. Each test builds its own portal, service
// and clipboard objects; the desktop session and the log file are what they share.
class TestKdePortals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // The tests search the whole log for their lines, so a line left by an earlier test could
        // satisfy the wrong check.
        LogFile::clear();
        // The hotkey test installs an action that holds a reference to its own local counter; it
        // must not stay callable in later tests.
        _hotkeyAction = nullptr;
    }

    void platformChoosesThePortals()
    {
        LinuxPlatform::Registry registry;
        registerMechanisms(registry);
        LinuxPlatform platform(SessionFacts::detect(), std::move(registry));
        // Checked first so that a session without the portal fails with a description of what was
        // detected, not with a bare mismatch of names below.
        QVERIFY2(platform.session().offersPortal(QStringLiteral("org.freedesktop.portal.GlobalShortcuts")),
                 qPrintable(platform.describe()));
        QCOMPARE(platform.choices().hotkey, QStringLiteral("GlobalShortcuts portal"));
        QCOMPARE(platform.choices().paste, QStringLiteral("RemoteDesktop portal"));
        QCOMPARE(platform.choices().clipboard, QStringLiteral("Wayland data control"));
        QCOMPARE(platform.choices().stopKeys, QStringLiteral("in-application only"));
    }

    void hotkeyBoundAndActivatedThroughTheDesktop()
    {
        // Declared outside the inner block so that it outlives the service whose callback counts
        // into it.
        int presses = 0;
        {
            HotkeyService service(createPortalGlobalHotkey());
            QVERIFY2(service.hotKeyRef().has_value(), qPrintable(LogFile::contents()));
            // Only the start of the session path is matched, because its last part differs from
            // run to run.
            QVERIFY(LogFile::contents().contains(u"[HotkeyService] RegisterEventHotKey status: 0 (0=OK), ref: /org/freedesktop/portal/desktop/session/"));
            _hotkeyAction = [&] { ++presses; };

            // The desktop holds the shortcut for this application, and a press of the keys on
            // the compositor's keyboard reaches the toggle.
            QTRY_VERIFY_WITH_TIMEOUT(!componentWith(QStringLiteral("toggle")).isEmpty(), 5000);
            QVERIFY(session->pressChord({29, 56}, 57));   // Control+Alt+Space
            // The press travels through the compositor, the desktop's shortcut service and the
            // portal before it gets here, hence the polling.
            QTRY_COMPARE_WITH_TIMEOUT(presses, 1, 10000);
            QVERIFY(LogFile::contents().contains(u"[HotkeyService] >>> CALLBACK FIRED\n"));
        }
    }

    void pasteThroughTheRemoteDesktopPortalIntoAClient()
    {
        QProcess *client = session->start(QStringLiteral(DIXO_WAYLAND_TEXT_CLIENT), {});
        ClientLines lines(client);
        // The field has to be ready before the dialog opens, so that the focus can return to it
        // when the dialog closes.
        QVERIFY2(lines.waitFor(QStringLiteral("ready")), "the text client did not get the focus");

        FakeSecureStore store;
        PortalRemoteDesktop portal(QDBusConnection::sessionBus(), store, PortalRemoteDesktop::Limits{}, 1);
        QSignalSpy changes(&portal, &PortalRemoteDesktop::stateChanged);
        portal.start();
        // The desktop asks: the test answers as a user at the keyboard would.
        QTest::qWait(1500);
        for (int attempt = 0; attempt < 10 && portal.state() == PortalRemoteDesktop::State::starting; ++attempt) {
            QVERIFY(session->pressKeys({28}));   // Enter: the dialog's default button
            QTest::qWait(700);
        }
        QTRY_COMPARE_WITH_TIMEOUT(portal.state(), PortalRemoteDesktop::State::started, 10000);
        QVERIFY(portal.isProcessTrusted());

        // Data control lets a client set the selection without having the focus, so no window of
        // the test is needed here.
        auto clipboard = WaylandDataControlClipboard::create(WlrConnection::open());
        QVERIFY(clipboard);
        const QString text = QStringLiteral("Dictado en KDE: ñandú — listo");
        clipboard->setText(text, Selection::clipboard);
        QTest::qWait(200);
        QVERIFY(portal.postPaste(PasteChord::controlV));
        std::optional<QString> received;
        while ((received = lines.waitFor(QStringLiteral("text"), 10000))) {
            if (fromHex(*received) == text)
                break;
        }
        QVERIFY2(received && fromHex(*received) == text, qPrintable(LogFile::contents()));
        // A lower bound, as other clients of the desktop may read the selection too.
        QVERIFY(clipboard->readCount() >= 1);
    }

    // The desktop closes the keyboard session between two pastes: one log line, the next
    // paste is copied (our text stays on the clipboard), the one after it has a new session.
    void remoteDesktopClosedByTheDesktopBetweenPastes()
    {
        QProcess *client = session->start(QStringLiteral(DIXO_WAYLAND_TEXT_CLIENT), {});
        ClientLines lines(client);
        QVERIFY2(lines.waitFor(QStringLiteral("ready")), "the text client did not get the focus");
        FakeSecureStore store;
        PortalRemoteDesktop portal(QDBusConnection::sessionBus(), store, PortalRemoteDesktop::Limits{}, 1,
                                   QStringLiteral("org.freedesktop.impl.portal.desktop.kde"));
        QVERIFY2(startAnswering(portal), qPrintable(LogFile::contents()));
        auto clipboard = WaylandDataControlClipboard::create(WlrConnection::open());
        QVERIFY(clipboard);
        const QString first = QStringLiteral("Primer dictado — ñandú");
        QCOMPARE(pasteInto(portal, lines, *clipboard, first), std::optional(first));

        // The handle is taken from the running session, so this closes exactly the one that made
        // the first paste.
        QVERIFY(closeFromTheDesktop(portal.sessionHandle()));
        QTRY_VERIFY2(LogFile::contents().contains(u"[TextInjector] RemoteDesktop portal: the desktop closed the session; "
                                                  u"the next paste is only copied and asks for a new session\n"),
                     qPrintable(LogFile::contents()));
        const QString second = QStringLiteral("Segundo dictado, solo copiado");
        clipboard->setText(second, Selection::clipboard);
        // Counted after the new text is offered: the refused paste below must not add a read,
        // which would mean that the chord had reached the field.
        const int reads = clipboard->readCount();
        QVERIFY(!portal.postPaste(PasteChord::controlV));
        QVERIFY(LogFile::contents().contains(u"no keyboard session since the desktop ended it; the text stays on the "
                                             u"clipboard and a new session is asked for"));
        QVERIFY(!lines.waitFor(QStringLiteral("text"), 500));
        QCOMPARE(clipboard->readCount(), reads);
        QCOMPARE(clipboard->text(Selection::clipboard), std::optional(second));

        // The new session's dialog, answered; then the paste goes in again.
        QVERIFY2(startAnswering(portal), qPrintable(LogFile::contents()));
        // The same client has been running throughout, so its field still holds the first text and
        // should now read "Primer dictado — ñandúTercer dictado, pegado".
        const QString third = QStringLiteral("Tercer dictado, pegado");
        // Only the first and the third went in.
        QCOMPARE(pasteInto(portal, lines, *clipboard, third), std::optional(first + third));
    }

    // The desktop ends the shortcut session: one log line, and the settings window tells how
    // to bind "dixo toggle" instead.
    void shortcutClosedByTheDesktop()
    {
        const SessionFacts facts = SessionFacts::detect();
        const QString backend = facts.portalBackends.value(QStringLiteral("org.freedesktop.portal.GlobalShortcuts"));
        // closeFromTheDesktop calls this very service, so any other backend would make the rest of
        // the test meaningless.
        QCOMPARE(backend, QStringLiteral("org.freedesktop.impl.portal.desktop.kde"));
        HotkeyService service(createPortalGlobalHotkey(backend));
        int lost = 0;
        service.onLost = [&] { ++lost; };
        QVERIFY2(service.hotKeyRef().has_value(), qPrintable(LogFile::contents()));
        QVERIFY(service.bindingHint().isEmpty());

        // The reference holds more than the session handle; the part before the first space is the
        // object path to close.
        QVERIFY(closeFromTheDesktop(service.hotKeyRef()->section(QLatin1Char(' '), 0, 0)));
        QTRY_COMPARE_WITH_TIMEOUT(lost, 1, 10000);
        QVERIFY(!service.hotKeyRef());
        QVERIFY(service.bindingHint().contains(u"«dixo toggle»"));
        // The whole filtered list is compared, so a second copy of the message would fail as well
        // as a missing one.
        QCOMPARE(LogFile::lines().filter(u"no longer reaches Dixo"),
                 QStringList{QStringLiteral("[HotkeyService] GlobalShortcuts portal: the desktop closed the shortcut "
                                            "session; Control+Alt+Space no longer reaches Dixo: bind \"dixo toggle\" in "
                                            "the desktop's keyboard shortcuts")});
    }
};

// The session has to be running and current before QGuiApplication is built, because that
// constructor connects to the display. Being static, the session is destroyed after main returns,
// and so after the application object. The exit code is the result of qExec, zero when all tests
// passed.
int main(int argc, char **argv)
{
    static KdeSession kde;
    if (!kde.isRunning())
        qFatal("no KDE session: %s", qPrintable(kde.failure()));
    session = &kde;
    kde.makeCurrent();
    QGuiApplication app(argc, argv);
    TestKdePortals test;
    return QTest::qExec(&test, argc, argv);
}

#include "KdePortalsTest.moc"
