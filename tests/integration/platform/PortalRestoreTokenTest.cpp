#include "dictation/TextInjector.h"
#include "platform/Clipboard.h"
#include "platform/SyntheticKeyboard.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/PortalRemoteDesktop.h"
#include "platform/linux/SecretServiceStore.h"
#include "support/LogFile.h"
#include "support/PortalTestBus.h"

#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QTest>

using namespace dixo;
using namespace dixo::test;

namespace {

PortalTestBus *bus = nullptr;

const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QStringList kControlV{QStringLiteral("ffe3 1"), QStringLiteral("76 1"), QStringLiteral("76 0"),
                            QStringLiteral("ffe3 0")};

LinuxPlatform::Registry builtIn()
{
    LinuxPlatform::Registry registry;
    registerMechanisms(registry);
    return registry;
}

// What the keyring holds, read as another run of the program would.
std::optional<QString> keptToken()
{
    SecretServiceStore store;
    return store.read(PortalRemoteDesktop::kRestoreTokenName);
}

void keepToken(const QString &token)
{
    SecretServiceStore store;
    QVERIFY(store.write(PortalRemoteDesktop::kRestoreTokenName, token));
}

QString newestIssued()
{
    const QStringList issued = bus->controlList(QStringLiteral("IssuedTokens"));
    return issued.isEmpty() ? QString() : issued.constLast();
}

// The injector's waits pass at once: nothing here reads the clipboard.
QCoro::Task<> noWait(std::chrono::milliseconds)
{
    co_return;
}

} // namespace

// Each LinuxPlatform made here is one run of the program: it looks at the session, finds the
// portal's RemoteDesktop version 2 and starts its keyboard session with the keyring's token.
class TestPortalRestoreToken : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        LogFile::clear();
        bus->control(QStringLiteral("ClearKeys"));
        bus->control(QStringLiteral("SetDialogAnswer"), {QStringLiteral("grant")});
        bus->control(QStringLiteral("SetStaleTokenAnswer"), {QStringLiteral("dialog")});
    }

    // Whatever happened, no token went into the log.
    void cleanup()
    {
        m_tokens += bus->controlList(QStringLiteral("IssuedTokens"));
        m_tokens += bus->controlList(QStringLiteral("ReceivedTokens"));
        const QString log = LogFile::contents();
        for (const QString &token : std::as_const(m_tokens))
            QVERIFY2(!log.contains(token), qPrintable(log));
    }

    void firstGrantKeepsTheTokenInTheKeyring()
    {
        QCOMPARE(keptToken(), std::nullopt);
        LinuxPlatform platform(SessionFacts::detect(), builtIn());
        QCOMPARE(platform.session().portals.value(kRemoteDesktop), 2u);
        QCOMPARE(platform.choices().paste, QStringLiteral("RemoteDesktop portal"));
        QVERIFY2(platform.syntheticKeyboard().postPaste(PasteChord::controlV), qPrintable(LogFile::contents()));
        QTRY_COMPARE(bus->controlList(QStringLiteral("Keys")), kControlV);
        QCOMPARE(bus->controlNumber(QStringLiteral("Dialogs")), 1u);
        QVERIFY(!newestIssued().isEmpty());
        QCOMPARE(keptToken(), std::optional(newestIssued()));
        QVERIFY(LogFile::contents().contains(u"[TextInjector] RemoteDesktop portal: keyboard session started\n"));
    }

    // The next run sends the kept token: no dialog, and the token it gets back replaces the
    // spent one.
    void nextRunAsksNobody()
    {
        const std::optional<QString> kept = keptToken();
        QVERIFY(kept);
        LinuxPlatform platform(SessionFacts::detect(), builtIn());
        QVERIFY2(platform.syntheticKeyboard().postPaste(PasteChord::controlV), qPrintable(LogFile::contents()));
        QTRY_COMPARE(bus->controlList(QStringLiteral("Keys")), kControlV);
        QCOMPARE(bus->controlNumber(QStringLiteral("Dialogs")), 1u);
        QCOMPARE(bus->controlList(QStringLiteral("ReceivedTokens")).value(0), *kept);
        QVERIFY(newestIssued() != *kept);
        QCOMPARE(keptToken(), std::optional(newestIssued()));
        QVERIFY(LogFile::contents().contains(u"[TextInjector] RemoteDesktop portal: keyboard session started\n"));
    }

    // A token the desktop no longer honours (revoked, or from another installation): it asks
    // again, or refuses the token and is then asked again. The stale token is never kept.
    void staleToken_data()
    {
        QTest::addColumn<QString>("staleAnswer");
        QTest::addColumn<QString>("dialogAnswer");
        QTest::addColumn<bool>("pastes");
        QTest::addColumn<QString>("logged");

        QTest::newRow("asks again, granted") << QStringLiteral("dialog") << QStringLiteral("grant") << true
                                             << QStringLiteral("keyboard session started\n");
        QTest::newRow("asks again, refused")
            << QStringLiteral("dialog") << QStringLiteral("refuse") << false
            << QStringLiteral("the desktop asked again instead of using the kept permission; it is forgotten\n");
        QTest::newRow("refuses the token, then asks")
            << QStringLiteral("refuse") << QStringLiteral("grant") << true
            << QStringLiteral("the desktop refused the kept permission; it is forgotten and the desktop is asked again\n");
    }

    void staleToken()
    {
        QFETCH(QString, staleAnswer);
        QFETCH(QString, dialogAnswer);
        QFETCH(bool, pastes);
        QFETCH(QString, logged);
        const QString stale = QStringLiteral("dixo-test-restore-token-revoked");
        m_tokens << stale;
        keepToken(stale);
        bus->control(QStringLiteral("SetStaleTokenAnswer"), {staleAnswer});
        bus->control(QStringLiteral("SetDialogAnswer"), {dialogAnswer});
        const uint dialogsBefore = bus->controlNumber(QStringLiteral("Dialogs"));

        LinuxPlatform platform(SessionFacts::detect(), builtIn());
        QCOMPARE(platform.syntheticKeyboard().postPaste(PasteChord::controlV), pastes);
        QVERIFY2(LogFile::contents().contains(logged), qPrintable(LogFile::contents()));
        QCOMPARE(bus->controlList(QStringLiteral("ReceivedTokens")).constLast(), stale);
        QCOMPARE(bus->controlNumber(QStringLiteral("Dialogs")), dialogsBefore + 1);
        if (pastes) {
            QTRY_COMPARE(bus->controlList(QStringLiteral("Keys")), kControlV);
            QCOMPARE(keptToken(), std::optional(newestIssued()));
            return;
        }
        QCOMPARE(keptToken(), std::nullopt);
        QVERIFY(!platform.accessibilityTrust().isProcessTrusted());
        // The dictation is copied, honestly.
        TextInjector::Platform injector{&platform.accessibilityTrust(), &platform.clipboard(),
                                        &platform.syntheticKeyboard(), &platform.activeWindow(), noWait};
        const QString text = QStringLiteral("dictado sin permiso");
        QCOMPARE(QCoro::waitFor(TextInjector::inject(text, injector)), TextInjector::Result::copied);
        QCOMPARE(platform.clipboard().text(), std::optional(text));
        QVERIFY(bus->controlList(QStringLiteral("Keys")).isEmpty());
    }

    // The desktop ends the session between two pastes (it says so, or the portal process
    // ends): that paste is copied and says why, the next one has a new session, with the kept
    // permission when the same portal still runs.
    void sessionEndedBetweenPastes_data()
    {
        QTest::addColumn<bool>("portalEnds");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<uint>("dialogs");
        QTest::newRow("closed by the desktop") << false << QStringLiteral("the desktop closed the session") << 0u;
        // The portal and the backend name it owns end together: either may be seen first.
        QTest::newRow("portal ended") << true << QStringLiteral("ended, and the session with it") << 1u;
    }

    void sessionEndedBetweenPastes()
    {
        QFETCH(bool, portalEnds);
        QFETCH(QString, logged);
        QFETCH(uint, dialogs);
        LinuxPlatform platform(SessionFacts::detect(), builtIn());
        SyntheticKeyboard &keyboard = platform.syntheticKeyboard();
        QVERIFY2(keyboard.postPaste(PasteChord::controlV), qPrintable(LogFile::contents()));
        QTRY_COMPARE(bus->controlList(QStringLiteral("Keys")), kControlV);

        if (portalEnds) {
            m_tokens += bus->controlList(QStringLiteral("IssuedTokens"));
            m_tokens += bus->controlList(QStringLiteral("ReceivedTokens"));
            bus->killPortal();
            QVERIFY(bus->startPortal());
        } else {
            bus->control(QStringLiteral("CloseSessions"));
        }
        QTRY_VERIFY2(LogFile::contents().contains(logged + QStringLiteral("; the next paste is only copied and asks for "
                                                                          "a new session\n")),
                     qPrintable(LogFile::contents()));
        const uint dialogsBefore = bus->controlNumber(QStringLiteral("Dialogs"));
        bus->control(QStringLiteral("ClearKeys"));

        QVERIFY(!keyboard.postPaste(PasteChord::controlV));
        QVERIFY(LogFile::contents().contains(u"no keyboard session since the desktop ended it; the text stays on the "
                                             u"clipboard and a new session is asked for"));
        QVERIFY(bus->controlList(QStringLiteral("Keys")).isEmpty());

        // A portal that started anew knows no token of ours: it asks once more.
        QVERIFY2(keyboard.postPaste(PasteChord::controlV), qPrintable(LogFile::contents()));
        QTRY_COMPARE(bus->controlList(QStringLiteral("Keys")), kControlV);
        QCOMPARE(bus->controlNumber(QStringLiteral("Dialogs")), dialogsBefore + dialogs);
        QCOMPARE(keptToken(), std::optional(newestIssued()));
    }

    // Nothing of the program's files holds a token: they live in the keyring only.
    void tokensAreInNoFile()
    {
        QVERIFY(m_tokens.size() > 3);
        for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            QDirIterator files(qEnvironmentVariable(variable), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                QFile file(files.next());
                QVERIFY(file.open(QIODevice::ReadOnly));
                const QByteArray contents = file.readAll();
                for (const QString &token : std::as_const(m_tokens))
                    QVERIFY2(!contents.contains(token.toUtf8()), qPrintable(file.fileName()));
            }
        }
    }

private:
    QStringList m_tokens;
};

int main(int argc, char **argv)
{
    static PortalTestBus portalBus(PortalTestBus::Keyring::unlocked);
    if (!portalBus.isReady() || !portalBus.startPortal())
        qFatal("no portal bus: %s", qPrintable(portalBus.error()));
    bus = &portalBus;
    // A Wayland session of a desktop whose portal backend is the test portal.
    portalBus.actAsWaylandSession(QStringLiteral("dixotest"), "DixoTest");
    QGuiApplication app(argc, argv);
    TestPortalRestoreToken test;
    return QTest::qExec(&test, argc, argv);
}

#include "PortalRestoreTokenTest.moc"
