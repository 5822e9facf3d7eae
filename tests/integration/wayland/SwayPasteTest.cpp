/*
 * Checks pasting on sway from the single mechanisms up to the whole injection. The first tests
 * drive the data control clipboard and the virtual keyboard directly, with real programs as
 * readers, writers and paste targets. The platform tests then let a LinuxPlatform choose its
 * mechanisms and run TextInjector on them until it reports `pasted` or `copied`, and the last test
 * follows the focus from window to window. The clipboard's read count is what shows whether a
 * target took the text: setText starts it at zero and a read by another client raises it. The
 * mechanisms of the first tests are made anew by init() for each test and dropped by cleanup().
 */
#include "dictation/TextInjector.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/WaylandDataControlClipboard.h"
#include "platform/linux/WaylandVirtualKeyboard.h"
#include "platform/linux/WlrConnection.h"
#include "platform/linux/WlrToplevelWindows.h"
#include "support/LogFile.h"
#include "support/SwaySession.h"
#include "support/TextInjectorPrinting.h"
#include "WaylandTestClient.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotimer.h>

using namespace dixo;
using namespace dixo::test;

namespace {

SwaySession *session = nullptr;

// The injector's fixed waits pass at once; its polls for the target's reads wait for real,
// since the target is a real program that answers in its own time.
QCoro::Task<> pollingWait(std::chrono::milliseconds duration)
{
    // The waits are told apart by their length alone, so a fixed wait as long as one of these two
    // intervals would be waited for real as well.
    if (duration == dixo::TextInjector::kPollInterval || duration == dixo::TextInjector::kModifierPollInterval)
        co_await QCoro::sleepFor(duration);
}

// Gives an empty array while the file cannot be opened, so the polling comparisons may start
// before it has its content.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a dictation puts on the clipboard: more than one script, a tab and a symbol.
const QString kDictated = QStringLiteral("Dictado: ñandú, 3 € — listo\tfin");

} // namespace

class TestSwayPaste : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The connection comes first because the clipboard is built on it. A check that fails here
    // keeps the test function from running, so the tests can use the three members without
    // checking them again.
    void init()
    {
        m_connection = WlrConnection::open(session->socket());
        QVERIFY(m_connection);
        m_clipboard = WaylandDataControlClipboard::create(m_connection);
        QVERIFY(m_clipboard);
        // The keyboard gets a second connection, apart from the one that the clipboard and the
        // window list share.
        m_keyboard = WaylandVirtualKeyboard::create(WlrConnection::open(session->socket()));
        QVERIFY(m_keyboard);
    }

    // The test object lives through all tests, so without this an old clipboard or keyboard would
    // stay connected until the next init() replaced it. What uses the connection goes first. After
    // a failed init() some pointers are null, and resetting those does nothing.
    void cleanup()
    {
        m_keyboard.reset();
        m_clipboard.reset();
        m_connection.reset();
    }

    void compositorOffersTheProtocols()
    {
        const QStringList globals = m_connection->globals();
        QVERIFY2(globals.contains(QStringLiteral("zwp_virtual_keyboard_manager_v1")), qPrintable(globals.join(u' ')));
        QVERIFY(globals.contains(QStringLiteral("zwlr_data_control_manager_v1")));
        QVERIFY(globals.contains(QStringLiteral("zwlr_layer_shell_v1")));
        // A virtual keyboard has to send the compositor a keymap before its first key; the section
        // name shows that there is a real one in text form.
        QVERIFY(m_keyboard->keymap().contains("xkb_keycodes"));
    }

    // Without a window of ours and without the keyboard focus.
    void otherClientsReadOurText()
    {
        m_clipboard->setText(kDictated);
        QVERIFY(m_clipboard->ownsSelection());
        QCOMPARE(m_clipboard->readCount(), 0);

        QProcess paste;
        paste.setProcessEnvironment(session->clientEnvironment());
        paste.start(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")});
        // The text that wl-paste asks for comes from this very process. runServing keeps the event
        // loop turning to serve it; simply blocking until wl-paste ends would leave both sides
        // waiting for each other.
        const std::optional<QByteArray> pasted = runServing(paste);
        QVERIFY(pasted);
        QCOMPARE(QString::fromUtf8(*pasted), kDictated);
        QCOMPARE(m_clipboard->readCount(), 1);
        // Asking ourselves is no read.
        QCOMPARE(m_clipboard->text(), std::optional<QString>(kDictated));
        QCOMPARE(m_clipboard->readCount(), 1);

        // A new text starts a new count.
        m_clipboard->setText(QStringLiteral("otro"));
        QCOMPARE(m_clipboard->readCount(), 0);
    }

    void readsWhatAnotherClientCopied()
    {
        // Owning the selection first makes its loss visible when the other client copies.
        m_clipboard->setText(kDictated);
        QProcess copy;
        copy.setProcessEnvironment(session->clientEnvironment());
        copy.start(QStringLiteral("wl-copy"), {QStringLiteral("copiado por otro: ü")});
        QVERIFY(runServing(copy));   // wl-copy serves from a process of its own in the background
        // Polled, since the news that another client has taken the selection arrives as an event
        // after wl-copy has returned.
        QTRY_VERIFY(!m_clipboard->ownsSelection());
        QCOMPARE(m_clipboard->text(), std::optional<QString>(QStringLiteral("copiado por otro: ü")));
        // The count is about our text being read by others; our reading of a foreign text leaves
        // it at zero.
        QCOMPARE(m_clipboard->readCount(), 0);

        QProcess clear;
        clear.setProcessEnvironment(session->clientEnvironment());
        clear.start(QStringLiteral("wl-copy"), {QStringLiteral("--clear")});
        QVERIFY(runServing(clear));
        // An empty clipboard gives no value at all, which is not the same as an empty string.
        QTRY_COMPARE(m_clipboard->text(), std::optional<QString>());
    }

    void pastesIntoATextField()
    {
        QProcess *client = session->start(QStringLiteral(DIXO_WAYLAND_TEXT_CLIENT), {});
        ClientLines lines(client);
        QVERIFY(lines.waitFor(QStringLiteral("ready")));
        QVERIFY(session->waitForFocus(QStringLiteral("dixo-text-client")));

        // The text has to be on offer before the keys go out, because the target asks for it as
        // soon as it sees the chord.
        m_clipboard->setText(kDictated);
        QVERIFY(m_keyboard->postPaste(PasteChord::controlV));
        const std::optional<QString> text = lines.waitFor(QStringLiteral("text"));
        QVERIFY(text);
        QCOMPARE(fromHex(*text), kDictated);
        // Exactly one: the field has reported its text, so its read is over, and a second would
        // mean that something else looked as well.
        QCOMPARE(m_clipboard->readCount(), 1);
        client->kill();
    }

    void pastesIntoFootWithControlShiftV()
    {
        QTemporaryDir dir;
        const QString received = dir.filePath(QStringLiteral("received"));
        // The terminal's program takes the paste as typed input, byte for byte.
        QProcess *foot = session->start(
            QStringLiteral("foot"),
            {QStringLiteral("--app-id=dixo-foot"), QStringLiteral("sh"), QStringLiteral("-c"),
             QStringLiteral("stty raw -echo; exec cat > '%1'").arg(received)});
        QVERIFY2(session->waitForFocus(QStringLiteral("dixo-foot")), foot->readAllStandardError().constData());
        // The redirection creates the file only after stty has run. Keys sent earlier could meet a
        // terminal that still echoes or edits its input.
        QTRY_VERIFY(QFile::exists(received));

        m_clipboard->setText(kDictated);
        QVERIFY(m_keyboard->postPaste(PasteChord::controlShiftV));
        // Waits for the whole text, which may arrive in pieces. cat does not switch on bracketed
        // paste, so the terminal adds no markers around it, and the tab comes through unchanged
        // because the terminal is raw.
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(contents(received)), kDictated, 15000);
        QCOMPARE(m_clipboard->readCount(), 1);
        foot->kill();
    }

    // Control+V in a terminal is a key for its program, not a paste: nothing reads the text.
    void targetThatNeverReadsLeavesTheCountAtZero()
    {
        QTemporaryDir dir;
        const QString received = dir.filePath(QStringLiteral("received"));
        QProcess *foot = session->start(
            QStringLiteral("foot"),
            {QStringLiteral("--app-id=dixo-foot"), QStringLiteral("sh"), QStringLiteral("-c"),
             QStringLiteral("stty raw -echo; exec cat > '%1'").arg(received)});
        QVERIFY(session->waitForFocus(QStringLiteral("dixo-foot")));
        QTRY_VERIFY(QFile::exists(received));

        m_clipboard->setText(kDictated);
        // The same window as in the test before, but with the other chord, so a difference in the
        // count comes from the chord alone.
        QVERIFY(m_keyboard->postPaste(PasteChord::controlV));
        // The terminal passes Control+V on as the byte 0x16.
        QTRY_COMPARE_WITH_TIMEOUT(contents(received), QByteArray("\x16"), 15000);
        // Looked at only after the byte has arrived: the key has been handled by then, so zero
        // means that the text was not read, not that the read is still to come.
        QCOMPARE(m_clipboard->readCount(), 0);
        QVERIFY(m_clipboard->ownsSelection());
        foot->kill();
    }

    // The platform as Dixo chooses it on this compositor, from the paste to the restore.
    void platformPastesThroughTheCompositor()
    {
        // The lambda is called on the spot and fills the registry that the constructor takes. The
        // platform brings its own clipboard and keyboard, so this test leaves those from init()
        // alone.
        LinuxPlatform platform(SessionFacts::detect(), [] {
            LinuxPlatform::Registry registry;
            registerMechanisms(registry);
            return registry;
        }());
        // A fallback to other mechanisms is caught here by name, before it could show as a
        // puzzling failure further down.
        QCOMPARE(platform.choices().paste, QStringLiteral("Wayland virtual keyboard"));
        QCOMPARE(platform.choices().clipboard, QStringLiteral("Wayland data control"));
        QVERIFY(platform.accessibilityTrust().isProcessTrusted());

        QProcess *client = session->start(QStringLiteral(DIXO_WAYLAND_TEXT_CLIENT), {});
        ClientLines lines(client);
        QVERIFY(lines.waitFor(QStringLiteral("ready")));
        QVERIFY(session->waitForFocus(QStringLiteral("dixo-text-client")));
        // Set through the platform's clipboard as the text that the injection has to put back.
        platform.clipboard().setText(QStringLiteral("earlier"));

        // Holds plain pointers into the platform, which therefore has to outlive the injection.
        TextInjector::Platform injector;
        injector.trust = &platform.accessibilityTrust();
        injector.clipboard = &platform.clipboard();
        injector.keyboard = &platform.syntheticKeyboard();
        injector.windows = &platform.activeWindow();
        injector.wait = pollingWait;
        // waitFor turns the event loop until the coroutine has finished, so the clipboard can
        // answer the target while this line waits.
        const TextInjector::Result result = QCoro::waitFor(TextInjector::inject(kDictated, injector));
        QCOMPARE(result, TextInjector::Result::pasted);
        const std::optional<QString> received = lines.waitFor(QStringLiteral("text"));
        QVERIFY(received);
        QCOMPARE(fromHex(*received), kDictated);
        // Not polled: the restore is part of the injection and has to be done once the result is
        // there. The field got kDictated, yet the clipboard holds "earlier" again.
        QCOMPARE(platform.clipboard().text(), std::optional<QString>(QStringLiteral("earlier")));
        client->kill();
    }

    void platformPastesIntoFootWithTheTerminalChord()
    {
        LinuxPlatform platform(SessionFacts::detect(), [] {
            LinuxPlatform::Registry registry;
            registerMechanisms(registry);
            return registry;
        }());
        QTemporaryDir dir;
        const QString received = dir.filePath(QStringLiteral("received"));
        QProcess *foot = session->start(QStringLiteral("foot"),
                                        {QStringLiteral("sh"), QStringLiteral("-c"),
                                         QStringLiteral("stty raw -echo; exec cat > '%1'").arg(received)});
        QVERIFY(session->waitForFocus(QStringLiteral("foot")));
        QTRY_VERIFY(QFile::exists(received));
        const std::optional<WindowId> focused = platform.activeWindow().focusedWindow();
        QVERIFY(focused);
        // The chord follows from this class. Under the name "foot" the window gets
        // Control+Shift+V, while in the next test the same program under another name gets
        // Control+V.
        QCOMPARE(platform.activeWindow().windowClass(*focused), QStringLiteral("foot"));

        TextInjector::Platform injector;
        injector.trust = &platform.accessibilityTrust();
        injector.clipboard = &platform.clipboard();
        injector.keyboard = &platform.syntheticKeyboard();
        injector.windows = &platform.activeWindow();
        injector.wait = pollingWait;
        QCOMPARE(QCoro::waitFor(TextInjector::inject(kDictated, injector)), TextInjector::Result::pasted);
        // The result says that the terminal has read the clipboard; its program may still be
        // writing the text to the file.
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(contents(received)), kDictated, 15000);
        foot->kill();
    }

    // A window that takes Control+V as a key of its own never reads the clipboard: the text
    // stays there and the result says it was only copied.
    void platformCopiesWhenTheTargetNeverReads()
    {
        LinuxPlatform platform(SessionFacts::detect(), [] {
            LinuxPlatform::Registry registry;
            registerMechanisms(registry);
            return registry;
        }());
        QTemporaryDir dir;
        const QString received = dir.filePath(QStringLiteral("received"));
        // An app_id that is no known terminal: it gets Control+V, which the terminal passes on.
        QProcess *foot = session->start(QStringLiteral("foot"),
                                        {QStringLiteral("--app-id=dixo-foot"), QStringLiteral("sh"), QStringLiteral("-c"),
                                         QStringLiteral("stty raw -echo; exec cat > '%1'").arg(received)});
        QVERIFY(session->waitForFocus(QStringLiteral("dixo-foot")));
        QTRY_VERIFY(QFile::exists(received));
        platform.clipboard().setText(QStringLiteral("earlier"));
        // Clears earlier messages, so that the line looked for at the end can only come from this
        // injection.
        LogFile::clear();

        TextInjector::Platform injector;
        injector.trust = &platform.accessibilityTrust();
        injector.clipboard = &platform.clipboard();
        injector.keyboard = &platform.syntheticKeyboard();
        injector.windows = &platform.activeWindow();
        injector.wait = pollingWait;
        QCOMPARE(QCoro::waitFor(TextInjector::inject(kDictated, injector)), TextInjector::Result::copied);
        QTRY_COMPARE_WITH_TIMEOUT(contents(received), QByteArray("\x16"), 15000);
        // Unlike after a successful paste, "earlier" does not come back: restoring it would take
        // away the only copy of a text that no window has received.
        QCOMPARE(platform.clipboard().text(), std::optional<QString>(kDictated));
        QVERIFY2(LogFile::contents().contains(QStringLiteral("no window read it after the paste keys")),
                 qPrintable(LogFile::contents()));
        foot->kill();
    }

    // The window that had the focus gets it back, and a closed one is seen to be gone.
    void toplevelsFollowTheFocus()
    {
        // Built on the shared connection, and gone at the end of the test, before cleanup() lets
        // go of that connection.
        const std::unique_ptr<WlrToplevelWindows> windows = WlrToplevelWindows::create(m_connection);
        QVERIFY(windows);
        QProcess *client = session->start(QStringLiteral(DIXO_WAYLAND_TEXT_CLIENT), {});
        QVERIFY(session->waitForFocus(QStringLiteral("dixo-text-client")));
        // The id is taken while the field has the focus and kept, to ask about the same window
        // after the focus has moved and after it has closed.
        const std::optional<WindowId> field = windows->focusedWindow();
        QVERIFY(field);
        QCOMPARE(windows->windowClass(*field), QStringLiteral("dixo-text-client"));

        QProcess *foot = session->start(QStringLiteral("foot"), {QStringLiteral("--app-id=dixo-foot")});
        QVERIFY(session->waitForFocus(QStringLiteral("dixo-foot")));
        // Losing the focus and being gone are separate answers: with foot in front, the field must
        // still exist.
        QVERIFY(!windows->hasFocus(*field));
        QVERIFY(windows->exists(*field));

        // The call only asks for the focus; that it has really moved is seen from the session in
        // the next line.
        QVERIFY(windows->activate(*field));
        QVERIFY(session->waitForFocus(QStringLiteral("dixo-text-client")));
        QVERIFY(windows->hasFocus(*field));

        client->kill();
        // Polled, because the compositor reports the closed window some time after the kill. The
        // old id must stay valid to ask about, and the answer is then no.
        QTRY_VERIFY(!windows->exists(*field));
        foot->kill();
    }

private:
    // Declared first and so destroyed last, which keeps the order of cleanup() if the members are
    // still set when the test object goes.
    std::shared_ptr<WlrConnection> m_connection;
    std::unique_ptr<WaylandDataControlClipboard> m_clipboard;
    std::unique_ptr<WaylandVirtualKeyboard> m_keyboard;
};

DIXO_SWAY_TEST_MAIN(TestSwayPaste, QGuiApplication, session)

#include "SwayPasteTest.moc"
