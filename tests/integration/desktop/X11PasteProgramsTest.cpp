// `dixo inject` against real terminals and editors under a window manager: the text must
// arrive, and `pasted` is printed only when it did.
#include "platform/ActiveWindow.h"
#include "platform/Clipboard.h"
#include "support/DesktopTestMain.h"
#include "support/LogFile.h"
#include "support/PasteTarget.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace dixo;
using namespace dixo::test;

namespace {

// Waits for the process with our event loop turning: it may ask us for the clipboard.
bool finish(QProcess &process, int timeoutMs = 20000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!process.waitForFinished(10)) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
    }
    return true;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString focusedClass()
{
    ActiveWindow &windows = systemActiveWindow();
    const std::optional<WindowId> focused = windows.focusedWindow();
    if (!focused)
        return QStringLiteral("(nothing focused)");
    const QString windowClass = windows.windowClass(*focused);
    return windows.hasFocus(*focused) ? windowClass : windowClass + QStringLiteral(" (announced only)");
}

QString focusedTitle()
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow"), QStringLiteral("getwindowname")});
    return xdotool.waitForFinished(5000) ? QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed() : QString();
}

// Waits until a window of the class has the focus. A busy window manager sometimes leaves a
// new window unfocused: it is then asked to focus it, as a click on it would.
bool focusOn(const QString &windowClass)
{
    QDeadlineTimer deadline(30000);
    bool asked = false;
    while (focusedClass() != windowClass) {
        if (deadline.hasExpired())
            return false;
        if (!asked && deadline.remainingTime() < 25000) {
            QProcess search;
            search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--class"), windowClass});
            search.waitForFinished(5000);
            const QStringList ids = QString::fromUtf8(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
            if (!ids.isEmpty())
                asked = systemActiveWindow().activate(ids.last().toULongLong());
        }
        QTest::qWait(50);
    }
    return true;
}

// A program of the test's own, killed with the test.
class Program
{
public:
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    bool start(const QString &program, const QStringList &arguments)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(program, arguments);
        return m_process.waitForStarted(10000);
    }

private:
    QProcess m_process;
};

} // namespace

class TestX11PastePrograms : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        // GTK programs start the desktop portal through the bus; on this bare desktop its
        // backends take up to 25 s to fail. Holding its name keeps it from starting.
        QVERIFY(QDBusConnection::sessionBus().registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        // On a busy machine a freshly started openbox sometimes never maps its first window;
        // our own client knows to try again, and every later window is mapped.
        PasteTarget first;
        QVERIFY(first.start());
    }

    void cleanupTestCase() { IsolatedSessionBus::endOtherClients(); }

    void pastesIntoRealPrograms_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");   // %1: the file that gets what arrived
        QTest::addColumn<QString>("windowClass");
        const QByteArray text = "Dictado: ñandú, 3 € fin";
        // The shell in a terminal keeps exactly what arrives, without waiting for a line end.
        const auto shell = [&](const QStringList &before) {
            return before
                   + QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                                 QStringLiteral("stty -icanon; head -c %1 > '%2'; exec cat > /dev/null")
                                     .arg(text.size())
                                     .arg(QStringLiteral("%1"))};
        };
        QTest::newRow("xterm") << QStringLiteral("xterm") << shell({QStringLiteral("-e")}) << QStringLiteral("XTerm");
        QTest::newRow("urxvt") << QStringLiteral("urxvt") << shell({QStringLiteral("-e")}) << QStringLiteral("URxvt");
        QTest::newRow("xfce4-terminal") << QStringLiteral("xfce4-terminal")
                                        << QStringList{QStringLiteral("--disable-server"), QStringLiteral("-x")}
                                               + shell({})
                                        << QStringLiteral("Xfce4-terminal");
        // Debian's system vimrc maps Shift+Insert in gvim to the middle click: PRIMARY.
        QTest::newRow("gvim") << QStringLiteral("gvim")
                              << QStringList{QStringLiteral("-f"), QStringLiteral("-N"), QStringLiteral("-i"),
                                             QStringLiteral("NONE"), QStringLiteral("-c"),
                                             QStringLiteral("autocmd TextChangedI * call writefile(getline(1, '$'), '%1', 'b')"),
                                             QStringLiteral("-c"), QStringLiteral("startinsert")}
                              << QStringLiteral("Gvim");
        QTest::newRow("emacs") << QStringLiteral("emacs")
                               << QStringList{QStringLiteral("-Q"), QStringLiteral("--eval"),
                                              QStringLiteral("(progn (setq initial-scratch-message nil)"
                                                             " (add-hook 'after-change-functions (lambda (&rest _)"
                                                             " (when (equal (buffer-name) \"*scratch*\")"
                                                             " (write-region nil nil \"%1\" nil 'silent)))))")}
                               << QStringLiteral("Emacs");
    }

    void pastesIntoRealPrograms()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, windowClass);
        const QByteArray text = "Dictado: ñandú, 3 € fin";
        if (QStandardPaths::findExecutable(program).isEmpty())
            QSKIP("not installed (see scripts/debian-test-packages.txt)");
        const QString received = m_dir.filePath(program + QStringLiteral(".received"));
        for (QString &argument : arguments)
            argument.replace(QStringLiteral("%1"), received);

        Program target;
        QVERIFY(target.start(program, arguments));
        QVERIFY2(focusOn(windowClass), qPrintable(focusedClass()));
        systemClipboard().setText(QStringLiteral("copiado antes"));
        systemClipboard().setText(QStringLiteral("seleccionado antes"), Selection::primary);

        QProcess dixo;
        dixo.start(QStringLiteral(DIXO_BINARY), {QStringLiteral("inject"), QString::fromUtf8(text)});
        // The command's log tells where it waits, should it not end.
        QVERIFY2(finish(dixo), qPrintable(LogFile::contents()));
        QCOMPARE(dixo.readAllStandardOutput(), QByteArray("pasted\n"));
        QTRY_COMPARE(contents(received), text);
        // Both selections are back as they were (served by the command's background copy).
        QTRY_COMPARE(systemClipboard().text(), std::optional<QString>(QStringLiteral("copiado antes")));
        QTRY_COMPARE(systemClipboard().text(Selection::primary), std::optional<QString>(QStringLiteral("seleccionado antes")));
    }

    // A multi-line paste into xfce4-terminal asks the user first, and the terminal reads the
    // clipboard again when the user says yes: our text must still be there then.
    void xfceTerminalConfirmationReadsAgain()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xfce4-terminal")).isEmpty())
            QSKIP("xfce4-terminal is not installed");
        const QByteArray text = "echo uno\necho dos";
        const QString received = m_dir.filePath(QStringLiteral("confirmed.received"));
        Program terminal;
        QVERIFY(terminal.start(QStringLiteral("xfce4-terminal"),
                               {QStringLiteral("--disable-server"), QStringLiteral("-x"), QStringLiteral("sh"),
                                QStringLiteral("-c"),
                                QStringLiteral("stty -icanon; head -c %1 > '%2'; exec cat > /dev/null")
                                    .arg(text.size())
                                    .arg(received)}));
        QVERIFY2(focusOn(QStringLiteral("Xfce4-terminal")), qPrintable(focusedClass()));
        systemClipboard().setText(QStringLiteral("copiado antes"));

        QProcess dixo;
        dixo.start(QStringLiteral(DIXO_BINARY), {QStringLiteral("inject"), QString::fromUtf8(text)});
        QTRY_COMPARE_WITH_TIMEOUT(focusedTitle(), QStringLiteral("Warning: Potentially Unsafe Paste"), 20000);
        // The user reads the dialog for a while: the command waits for the answer.
        QVERIFY(!finish(dixo, 1500));
        QVERIFY(contents(received).isEmpty());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        // The command's log tells where it waits, should it not end.
        QVERIFY2(finish(dixo), qPrintable(LogFile::contents()));
        QCOMPARE(dixo.readAllStandardOutput(), QByteArray("pasted\n"));
        QTRY_COMPARE(contents(received), text);
    }
};

DIXO_DESKTOP_TEST_MAIN(TestX11PastePrograms, (PrivateDisplay::Options{{}, true}))
#include "X11PasteProgramsTest.moc"
