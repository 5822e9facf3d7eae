#include "platform/Clipboard.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/LinuxPlatformFactories.h"
#include "platform/linux/PortalRemoteDesktop.h"
#include "support/DesktopPortalSession.h"
#include "support/FakeSecureStore.h"
#include "support/LogFile.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QTest>

using namespace dixo;
using namespace dixo::test;

namespace {

GnomeSession *session = nullptr;

} // namespace

class TestGnomePortals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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
