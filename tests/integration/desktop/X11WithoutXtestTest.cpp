#include "support/TextInjectorPrinting.h"
#include "dictation/TextInjector.h"
#include "platform/AccessibilityTrust.h"
#include "platform/Clipboard.h"
#include "platform/KeyMonitors.h"
#include "support/DesktopTestMain.h"
#include "support/PasteTarget.h"

#include <QClipboard>
#include <QProcess>


using namespace dixo;
using namespace dixo::test;

// A display without the XTEST and RECORD extensions: nothing can be typed for us, so text is
// only copied, and keys typed elsewhere cannot be observed.
class TestX11WithoutXtest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void notTrusted() { QVERIFY(!systemAccessibilityTrust().isProcessTrusted()); }

    void noGlobalKeyMonitor()
    {
        KeyMonitors &monitors = systemKeyMonitors();
        QVERIFY(!monitors.addGlobalMonitorForKeyDown([](const KeyDownEvent &) {}).has_value());
        // The in-application monitor does not need the server.
        const auto local = monitors.addLocalMonitorForKeyDown([](const KeyDownEvent &) { return KeyDisposition::pass; });
        QVERIFY(local.has_value());
        monitors.removeMonitor(*local);
    }

    void injectorCopies()
    {
        systemClipboard().setText(QStringLiteral("earlier"));
        QCOMPARE(QCoro::waitFor(TextInjector::inject(QStringLiteral("solo copiado"))), TextInjector::Result::copied);
        QCOMPARE(systemClipboard().text(), std::optional<QString>(QStringLiteral("solo copiado")));
    }

    void injectCommandLeavesTheTextServedAfterItExits()
    {
        QProcess dixo;
        dixo.start(QStringLiteral(DIXO_BINARY), {QStringLiteral("inject"), QStringLiteral("para pegar luego")});
        QVERIFY(dixo.waitForFinished(10000));
        QCOMPARE(dixo.readAllStandardOutput(), QByteArray("copied\n"));
        QCOMPARE(dixo.exitCode(), 0);
        // The command is gone; the clipboard still answers with its text.
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("para pegar luego"));
        // Whoever copies next takes over; the background copy then steps aside.
        QGuiApplication::clipboard()->setText(QStringLiteral("otra cosa"));
        QTRY_VERIFY(QGuiApplication::clipboard()->ownsClipboard());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("otra cosa"));
    }

    // Qt's own hand-over at exit waits 5 s for a manager that never answers (xfce4-clipman):
    // the command hands the text to its background copy instead, managers or not.
    void injectCommandBesideAClipboardManager()
    {
        PasteTarget manager;
        QVERIFY(manager.startClipboardManager());
        QProcess dixo;
        dixo.start(QStringLiteral(DIXO_BINARY), {QStringLiteral("inject"), QStringLiteral("guardado")});
        QVERIFY(dixo.waitForFinished(10000));
        QCOMPARE(dixo.readAllStandardOutput(), QByteArray("copied\n"));
        QCOMPARE(dixo.readAllStandardError(), QByteArray());
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("guardado"));
        QVERIFY(!manager.lines().contains(QStringLiteral("saved none")));
        QGuiApplication::clipboard()->setText(QStringLiteral("fin"));   // the background copy steps aside
    }
};

DIXO_DESKTOP_TEST_MAIN(TestX11WithoutXtest, (PrivateDisplay::Options{{QStringLiteral("-extension"), QStringLiteral("XTEST"),
                                                                       QStringLiteral("-extension"), QStringLiteral("RECORD")},
                                                                      false}))
#include "X11WithoutXtestTest.moc"
