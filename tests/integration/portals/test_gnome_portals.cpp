/*
 * Runs the portal paste on a live GNOME session, where the clipboard text has to be set while a
 * window of this process has the focus. main starts the session, and the tests answer the portal's
 * dialog with simulated keys: Return to allow, Escape to refuse. The paste test then moves the
 * focus from a panel window back to a separate text client and checks what that client received.
 * The order matters throughout: dialog, focused panel, clipboard, closed panel, key chord.
 */
#include "platform/Clipboard.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/LinuxPlatformFactories.h"
#include "platform/linux/PortalRemoteDesktop.h"
#include "support/DesktopPortalSession.h"
#include "support/FakeSecureStore.h"
#include "support/LogFile.h"
#include "../wayland/WaylandTestClient.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QRasterWindow>
#include <QTest>

using namespace dixo;
using namespace dixo::test;

namespace {

GnomeSession *session = nullptr;
// A keysym, not a key code: this session's key functions take keysyms.
constexpr int kReturn = 0xff0d;

// Answers the portal's permission dialog as a user at the keyboard would.
bool grant(PortalRemoteDesktop &portal)
{
    // Expects start() to have been called already. The state is read again after each pause, so
    // that Return is not typed into the text client once the dialog has been answered. Twenty
    // rounds of 700 ms allow about 14 s.
    for (int attempt = 0; attempt < 20 && portal.state() == PortalRemoteDesktop::State::starting; ++attempt) {
        QTest::qWait(700);
        if (portal.state() != PortalRemoteDesktop::State::starting)
            break;
        if (!session->pressKeysyms({kReturn}))
            return false;
    }
    // Any final state ends this wait, so a refusal gives false at once and does not use up the 10
    // s.
    QDeadlineTimer deadline(10000);
    while (portal.state() == PortalRemoteDesktop::State::starting && !deadline.hasExpired())
        QTest::qWait(20);
    return portal.state() == PortalRemoteDesktop::State::started;
}

} // namespace

class TestGnomePortals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The refusal test searches the whole log, so lines from an earlier test must be gone.
    void init() { LogFile::clear(); }

    void platformChoosesRemoteDesktopAndTheToggleBinding()
    {
        LinuxPlatform::Registry registry;
        registerMechanisms(registry);
        LinuxPlatform platform(SessionFacts::detect(), std::move(registry));
        QVERIFY2(platform.session().offersPortal(QStringLiteral("org.freedesktop.portal.RemoteDesktop")),
                 qPrintable(platform.describe()));
        QCOMPARE(platform.choices().paste, QStringLiteral("RemoteDesktop portal"));
        QCOMPARE(platform.choices().clipboard, QStringLiteral("Wayland selection while focused"));
        QCOMPARE(platform.choices().panel, QStringLiteral("normal window"));
        // GNOME 43's portal has no GlobalShortcuts: "dixo toggle" is bound in the desktop.
        QCOMPARE(platform.choices().hotkey, QStringLiteral("\"dixo toggle\" over D-Bus"));
    }

    void refusedDialogLeavesCopyOnly()
    {
        FakeSecureStore store;
        PortalRemoteDesktop portal(QDBusConnection::sessionBus(), store, PortalRemoteDesktop::Limits{}, 1);
        portal.start();
        // Escape is sent only once, so the dialog has to be on screen by then.
        QTest::qWait(1500);
        QVERIFY(session->pressKeysyms({0xff1b}));   // Escape
        QTRY_VERIFY_WITH_TIMEOUT(portal.state() != PortalRemoteDesktop::State::starting, 15000);
        QCOMPARE(portal.state(), PortalRemoteDesktop::State::refused);
        QVERIFY(!portal.isProcessTrusted());
        // After a refusal the paste is turned down directly; false tells the caller that no keys
        // were sent.
        QVERIFY(!portal.postPaste(PasteChord::controlV));
        QVERIFY(LogFile::contents().contains(u"[TextInjector] RemoteDesktop portal: Start refused in the dialog; text is only copied\n"));
    }

    void textSetWhileFocusedIsPastedAfterTheCompositorRefocuses()
    {
        QProcess *client = session->start(QStringLiteral(DIXO_WAYLAND_TEXT_CLIENT), {});
        ClientLines lines(client);
        // The client is focused first, so that it is the window the compositor returns to when the
        // dialog and later the panel close.
        QVERIFY2(lines.waitFor(QStringLiteral("ready")), "the text client did not get the focus");

        FakeSecureStore store;
        PortalRemoteDesktop portal(QDBusConnection::sessionBus(), store, PortalRemoteDesktop::Limits{}, 1);
        portal.start();
        QVERIFY(grant(portal));

        // The panel: a normal window, focused by mutter when it appears.
        auto clipboard = createWaylandSelectionClipboard();
        const QString text = QStringLiteral("Dictado en GNOME: ñandú — listo");
        {
            // The block's end destroys the panel, and that is what hands the focus back.
            QRasterWindow panel;
            panel.resize(440, 520);
            panel.show();
            // Setting the text before the panel is active would offer it from an unfocused client,
            // which the compositor does not accept.
            QTRY_VERIFY_WITH_TIMEOUT(panel.isActive(), 10000);
            clipboard->setText(text, Selection::clipboard);   // the insert click
            // Lets the event loop run while the panel still has the focus, so that the offer gets
            // out before the window closes.
            QTest::qWait(100);
        }
        QTest::qWait(200);   // closed: mutter gives the focus back to the text client
        clipboard->setText(text, Selection::clipboard);   // as the injector does: keeps our selection
        QVERIFY(portal.postPaste(PasteChord::controlV));
        std::optional<QString> received;
        // Reports that do not hold the full text are skipped; the loop ends on a match or after 10
        // s without a report.
        while ((received = lines.waitFor(QStringLiteral("text"), 10000))) {
            if (fromHex(*received) == text)
                break;
        }
        QVERIFY2(received && fromHex(*received) == text, qPrintable(LogFile::contents()));
        // Shows that the text was read from our own selection at least once.
        QVERIFY(clipboard->readCount() >= 1);
    }
};

int main(int argc, char **argv)
{
    // Static, so that the desktop outlives the application object below, which connects to it when
    // constructed.
    static GnomeSession gnome;
    if (!gnome.isRunning())
        qFatal("no GNOME session: %s", qPrintable(gnome.failure()));
    session = &gnome;
    gnome.makeCurrent();
    QGuiApplication app(argc, argv);
    TestGnomePortals test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_gnome_portals.moc"
