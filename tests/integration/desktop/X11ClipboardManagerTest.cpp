// `dixo inject` next to the real xfce4-clipman, which takes the clipboard manager's part but
// never answers the hand-over that Qt attempts at exit (Qt then waits 5 s and warns).
#include "platform/Clipboard.h"
#include "platform/ClipboardHandover.h"
#include "support/DesktopTestMain.h"
#include "support/LogFile.h"
#include "support/PasteTarget.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>

using namespace dixo;
using namespace dixo::test;

namespace {

bool finish(QProcess &process)
{
    QDeadlineTimer deadline(20000);
    while (!process.waitForFinished(10)) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
    }
    return true;
}

} // namespace

class TestX11ClipboardManager : public QObject
{
    Q_OBJECT

    QProcess m_clipman;

private Q_SLOTS:
    void initTestCase()
    {
        // GTK programs start the desktop portal through the bus; on this bare desktop its
        // backends take up to 25 s to fail. Holding its name keeps it from starting.
        QVERIFY(QDBusConnection::sessionBus().registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        if (QStandardPaths::findExecutable(QStringLiteral("xfce4-clipman")).isEmpty())
            QSKIP("xfce4-clipman is not installed");
        m_clipman.setProcessChannelMode(QProcess::MergedChannels);
        m_clipman.setStandardOutputFile(QProcess::nullDevice());
        m_clipman.start(QStringLiteral("xfce4-clipman"), {});
        QVERIFY(m_clipman.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(clipboardManagerRunning(), 20000);
    }

    void cleanupTestCase()
    {
        if (m_clipman.state() != QProcess::NotRunning) {
            m_clipman.kill();
            m_clipman.waitForFinished(3000);
        }
        IsolatedSessionBus::endOtherClients();   // the portal and settings services it started
    }

    void injectsOneAfterAnother_data()
    {
        QTest::addColumn<bool>("target");   // a window that pastes has the focus
        QTest::newRow("pasted 1") << true;
        QTest::newRow("pasted 2") << true;
        QTest::newRow("pasted 3") << true;
        QTest::newRow("copied 1") << false;
        QTest::newRow("pasted 4") << true;
        QTest::newRow("copied 2") << false;
    }

    void injectsOneAfterAnother()
    {
        QFETCH(bool, target);
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        PasteTarget window;
        if (target)
            QVERIFY(window.start());
        const QString earlier = QStringLiteral("antes de ") + tag;
        systemClipboard().setText(earlier);
        QTRY_COMPARE(systemClipboard().text(), std::optional<QString>(earlier));

        const QString text = QStringLiteral("dictado ") + tag;
        LogFile::clear();
        QProcess dixo;
        dixo.start(QStringLiteral(DIXO_BINARY), {QStringLiteral("inject"), text});
        QVERIFY(finish(dixo));
        QCOMPARE(dixo.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(dixo.readAllStandardError()), QString());
        QVERIFY2(dixo.readAllStandardOutput() == (target ? QByteArray("pasted\n") : QByteArray("copied\n")),
                 qPrintable(LogFile::lines().filter(QStringLiteral("[TextInjector]")).join(u'|')));
        if (target)
            QCOMPARE(window.waitForPaste(), std::optional<QString>(text));
        // Never empty: the earlier text back after a paste, ours after a copy.
        QTRY_COMPARE(systemClipboard().text().value_or(QStringLiteral("(no text)")), target ? earlier : text);
    }
};

DIXO_DESKTOP_TEST_MAIN(TestX11ClipboardManager, (PrivateDisplay::Options{{}, false}))
#include "X11ClipboardManagerTest.moc"
