#include "dictation/TextInjector.h"
#include "platform/ActiveWindow.h"
#include "platform/Clipboard.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/LinuxPlatformFactories.h"
#include "platform/linux/PortalRemoteDesktop.h"
#include "support/DesktopPortalSession.h"
#include "support/FakeSecureStore.h"
#include "support/LogFile.h"
#include "support/TextInjectorPrinting.h"
#include "../wayland/WaylandTestClient.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QRasterWindow>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotimer.h>

#include <csignal>

using namespace dixo;
using namespace dixo::test;

namespace {

GnomeSession *session = nullptr;

const QString kDictated = QStringLiteral("Dictado en GNOME: ñandú, 3 € — listo");

// The injector's fixed waits pass at once; its polls for the target's reads wait for real.
QCoro::Task<> pollingWait(std::chrono::milliseconds duration)
{
    if (duration == TextInjector::kPollInterval || duration == TextInjector::kModifierPollInterval)
        co_await QCoro::sleepFor(duration);
}

constexpr int kTab = 0xff09, kSpace = 0x20, kAltL = 0xffe9, kLowerS = 0x73, kEscape = 0xff1b;

bool answered(PortalRemoteDesktop &portal, int timeoutMs)
{
    return QTest::qWaitFor([&] { return portal.state() != PortalRemoteDesktop::State::starting; }, timeoutMs);
}

// Starts the keyboard session and answers the desktop's dialog (xdg-desktop-portal-gnome's) as
// a person at the keyboard would. The dialog gets the focus only while no other window holds
// it, so no window of the test is open. Refusing is Escape. Allowing turns on its "Allow
// remote interaction" switch (the first Tab stop of the first dialog of the backend; later
// dialogs start with the focus elsewhere), which makes "Share" sensitive, then presses Share's
// mnemonic Alt+S.
PortalRemoteDesktop::State startAnswering(PortalRemoteDesktop &portal, bool allow)
{
    portal.start();
    // A person reads the dialog first: keys that reach one still being made get lost part way.
    for (int attempt = 0; attempt < 6 && !answered(portal, 2000); ++attempt) {
        if (!allow) {
            session->pressKeysyms({kEscape});
            continue;
        }
        session->pressKeysyms({kTab, kSpace});
        // The switch turns on (and "Share" becomes sensitive) only at the end of its slide.
        QTest::qWait(500);
        session->pressChord(kAltL, kLowerS);
    }
    answered(portal, 10000);
    return portal.state();
}

// The GNOME way of Dixo's clipboard: the compositor takes a selection only from the focused
// client, so the text is offered while a window of ours (the panel, at the insert click) has
// the focus; when it closes the compositor gives the focus back to the text field.
bool offerWhileFocused(Clipboard &clipboard, const QString &text, ClientLines &lines)
{
    QRasterWindow panel;
    panel.resize(300, 100);
    panel.show();
    if (!QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == &panel; }, 10000))
        return false;
    clipboard.setText(text);
    panel.hide();
    for (std::optional<QString> focus; (focus = lines.waitFor(QStringLiteral("focus"), 10000));) {
        if (*focus == QStringLiteral("1"))
            return true;
    }
    return false;
}

// What the text field received, none after the time-out.
std::optional<QString> receivedText(ClientLines &lines)
{
    const std::optional<QString> hex = lines.waitFor(QStringLiteral("text"));
    return hex ? std::optional(fromHex(*hex)) : std::nullopt;
}

} // namespace

class TestGnomePortals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The compositor drops the first keys of a new keyboard: made before any dialog shows.
    void initTestCase()
    {
        QVERIFY(session->pressKeysyms({}));
        m_clipboard = createWaylandSelectionClipboard();
    }

    void init() { LogFile::clear(); }

    // A window left from a failed test would keep the focus from the next dialog.
    void cleanup()
    {
        for (QProcess *client : std::as_const(m_clients)) {
            client->kill();
            client->waitForFinished(3000);
        }
        m_clients.clear();
    }

    // Granted in the dialog: the chord goes through the portal and the compositor into the
    // focused text field, which reads exactly our text.
    void grantedDialogPastesIntoATextField()
    {
        FakeSecureStore store;
        PortalRemoteDesktop portal(QDBusConnection::sessionBus(), store, PortalRemoteDesktop::Limits{}, 1);
        QVERIFY2(startAnswering(portal, true) == PortalRemoteDesktop::State::started, qPrintable(LogFile::contents()));
        QVERIFY(portal.isProcessTrusted());
        QVERIFY(LogFile::contents().contains(u"[TextInjector] RemoteDesktop portal: keyboard session started\n"));

        ClientLines lines(startClient());
        QCOMPARE(injectIntoClient(portal, lines), std::optional(TextInjector::Result::pasted));
        const std::optional<QString> received = lines.waitFor(QStringLiteral("text"));
        QVERIFY2(received, qPrintable(LogFile::contents()));
        QCOMPARE(fromHex(*received), kDictated);
    }

    // The dialog left unanswered: the request is given up within its limit, the dialog closed,
    // and a paste copies only, with the reason in the log.
    void unansweredDialogEndsInCopyOnly()
    {
        FakeSecureStore store;
        PortalRemoteDesktop::Limits limits;
        limits.dialog = std::chrono::milliseconds(3000);
        limits.pasteWait = std::chrono::milliseconds(500);
        PortalRemoteDesktop portal(QDBusConnection::sessionBus(), store, limits, 1);
        portal.start();
        QTRY_VERIFY_WITH_TIMEOUT(portal.state() != PortalRemoteDesktop::State::starting, 15000);
        QCOMPARE(portal.state(), PortalRemoteDesktop::State::failed);
        QVERIFY(!portal.isProcessTrusted());
        QVERIFY2(LogFile::contents().contains(u"[TextInjector] RemoteDesktop portal: Start no answer in time; text is only copied\n"),
                 qPrintable(LogFile::contents()));
        LogFile::clear();
        QVERIFY(!portal.postPaste(PasteChord::controlV));
        QVERIFY(LogFile::contents().contains(u"no keyboard session for this paste; the text stays on the clipboard"));
    }

    // Refused in the dialog: the dictation is copied, and stays on the clipboard.
    void refusedDialogCopiesOnly()
    {
        FakeSecureStore store;
        PortalRemoteDesktop portal(QDBusConnection::sessionBus(), store, PortalRemoteDesktop::Limits{}, 1);
        QCOMPARE(startAnswering(portal, false), PortalRemoteDesktop::State::refused);
        QVERIFY(!portal.isProcessTrusted());

        ClientLines lines(startClient());
        QCOMPARE(injectIntoClient(portal, lines), std::optional(TextInjector::Result::copied));
        QCOMPARE(m_clipboard->text(), std::optional<QString>(kDictated));
        QVERIFY2(LogFile::contents().contains(u"[TextInjector] RemoteDesktop portal: Start refused in the dialog; text is only copied\n"),
                 qPrintable(LogFile::contents()));
        QVERIFY(!LogFile::contents().contains(u"closed the session"));
        QVERIFY(!lines.waitFor(QStringLiteral("text"), 500));
    }

    // The desktop's portal backend ends between two dictations (a crash, a restart of the
    // session's services): nobody says so, but the keyboard session went with it. The next
    // paste is copied and says why, our text stays on the clipboard, and the paste after it
    // has a new session.
    void backendEndedBetweenPastes()
    {
        const QString backend = SessionFacts::detect().portalBackends.value(QStringLiteral("org.freedesktop.portal.RemoteDesktop"));
        QCOMPARE(backend, QStringLiteral("org.freedesktop.impl.portal.desktop.gnome"));
        FakeSecureStore store;
        PortalRemoteDesktop portal(QDBusConnection::sessionBus(), store, PortalRemoteDesktop::Limits{}, 1, backend);
        QVERIFY2(startAnswering(portal, true) == PortalRemoteDesktop::State::started, qPrintable(LogFile::contents()));
        ClientLines lines(startClient());
        QCOMPARE(injectIntoClient(portal, lines), std::optional(TextInjector::Result::pasted));
        QCOMPARE(receivedText(lines), std::optional(kDictated));

        // Started by this test's own session bus.
        const uint pid = QDBusConnection::sessionBus().interface()->servicePid(backend).value();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QTRY_VERIFY2(LogFile::contents().contains(
                         u"[TextInjector] RemoteDesktop portal: the portal's backend org.freedesktop.impl.portal.desktop.gnome "
                         u"ended, and the session with it; the next paste is only copied and asks for a new session\n"),
                     qPrintable(LogFile::contents()));

        ClientLines next(startClient());
        QCOMPARE(injectIntoClient(portal, next), std::optional(TextInjector::Result::copied));
        QCOMPARE(m_clipboard->text(), std::optional<QString>(kDictated));
        QVERIFY(LogFile::contents().contains(u"no keyboard session since the desktop ended it; the text stays on the "
                                             u"clipboard and a new session is asked for"));
        QVERIFY(!next.waitFor(QStringLiteral("text"), 500));

        // The new session's dialog needs the focus that the text field holds.
        cleanup();
        QVERIFY2(startAnswering(portal, true) == PortalRemoteDesktop::State::started, qPrintable(LogFile::contents()));
        ClientLines again(startClient());
        QCOMPARE(injectIntoClient(portal, again), std::optional(TextInjector::Result::pasted));
        QCOMPARE(receivedText(again), std::optional(kDictated));
    }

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

private:
    // A text field of ours takes the focus, our text is offered while it has it (the GNOME
    // way), then it goes in through the portal; none when the field never got the focus.
    std::optional<TextInjector::Result> injectIntoClient(PortalRemoteDesktop &portal, ClientLines &lines)
    {
        auto windows = createWaylandActiveWindow();
        if (!lines.waitFor(QStringLiteral("ready")) || !offerWhileFocused(*m_clipboard, kDictated, lines))
            return std::nullopt;
        TextInjector::Platform injector{&portal, m_clipboard.get(), &portal, windows.get(), pollingWait};
        return QCoro::waitFor(TextInjector::inject(kDictated, injector));
    }

    QProcess *startClient()
    {
        m_clients.append(session->start(QStringLiteral(DIXO_WAYLAND_TEXT_CLIENT), {}));
        return m_clients.constLast();
    }

    QList<QProcess *> m_clients;
    // One for the run, as in the program.
    std::unique_ptr<Clipboard> m_clipboard;
};

int main(int argc, char **argv)
{
    static GnomeSession gnome;
    if (!gnome.isRunning())
        qFatal("no GNOME session: %s", qPrintable(gnome.failure()));
    session = &gnome;
    gnome.makeCurrent();
    QGuiApplication app(argc, argv);
    TestGnomePortals test;
    return QTest::qExec(&test, argc, argv);
}

#include "GnomePortalsTest.moc"
