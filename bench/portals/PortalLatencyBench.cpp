// Hot key and paste latency per desktop family, side by side in one run. Each family runs in a
// child process of its own (its compositor, bus and portal; or an X server):
//   hot key → action:     KDE: the GlobalShortcuts portal's Activated signal after kglobalaccel
//                         runs the shortcut; X11: an XTEST Control+Alt+Space until the action;
//   paste → text received: the paste keys (RemoteDesktop portal on KDE, XTEST on X11) until a
//                         real client reports the text.
// Usage: bench_portal_latency [RUNS]          (the children: --family kde|x11 RUNS)
#include "dictation/HotkeyService.h"
#include "platform/Clipboard.h"
#include "platform/SyntheticKeyboard.h"
#include "platform/linux/LinuxPlatformFactories.h"
#include "platform/linux/PortalRemoteDesktop.h"
#include "platform/linux/WaylandDataControlClipboard.h"
#include "platform/linux/WlrConnection.h"
#include "support/DesktopPortalSession.h"
#include "support/FakeSecureStore.h"
#include "support/IsolatedSessionBus.h"
#include "support/PasteTarget.h"
#include "support/PrivateDisplay.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QTextStream>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <vector>

using namespace dixo;
using namespace dixo::test;

namespace {

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The next line of the client starting with `prefix`, event loop turning.
std::optional<QString> lineOf(QProcess *process, const QString &prefix, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        while (process->canReadLine()) {
            const QString line = QString::fromUtf8(process->readLine()).trimmed();
            if (line.startsWith(prefix))
                return line.mid(prefix.size()).trimmed();
        }
        QTest::qWait(1);
    }
    return std::nullopt;
}

void report(const char *family, const char *what, const std::vector<double> &ms, const QString &note = {})
{
    QTextStream(stdout) << family << '\t' << what << '\t'
                        << (ms.empty() ? QStringLiteral("n/a") : QString::number(median(ms), 'f', 1)) << '\t'
                        << ms.size() << '\t' << note << '\n';
}

int kde(int runs)
{
    static KdeSession session;
    if (!session.isRunning()) {
        report("KDE", "paste", {}, session.failure());
        return 0;
    }
    session.makeCurrent();
    int argc = 1;
    char name[] = "bench";
    char *argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);

    // Hot key: bound through the portal, run by the desktop's shortcut daemon when it lists it.
    std::vector<double> hotkey;
    {
        int presses = 0;
        HotkeyService service(createPortalGlobalHotkey());
        _hotkeyAction = [&] { ++presses; };
        QString component;
        QTest::qWait(500);
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QDBusMessage all = bus.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"),
            QStringLiteral("allComponents")));
        QList<QDBusObjectPath> paths;
        if (!all.arguments().isEmpty())
            all.arguments().constFirst().value<QDBusArgument>() >> paths;
        for (const QDBusObjectPath &path : paths) {
            const QDBusMessage names = bus.call(QDBusMessage::createMethodCall(
                QStringLiteral("org.kde.kglobalaccel"), path.path(), QStringLiteral("org.kde.kglobalaccel.Component"),
                QStringLiteral("shortcutNames")));
            if (!names.arguments().isEmpty() && names.arguments().constFirst().toStringList().contains(QStringLiteral("toggle")))
                component = path.path();
        }
        for (int i = 0; service.hotKeyRef() && !component.isEmpty() && i < runs; ++i) {
            const int before = presses;
            QElapsedTimer timer;
            timer.start();
            QDBusMessage invoke = QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"), component,
                                                                 QStringLiteral("org.kde.kglobalaccel.Component"),
                                                                 QStringLiteral("invokeShortcut"));
            invoke << QStringLiteral("toggle");
            bus.asyncCall(invoke);
            QDeadlineTimer deadline(3000);
            while (presses == before && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (presses != before)
                hotkey.push_back(timer.nsecsElapsed() / 1e6);
        }
        report("KDE", "hotkey", hotkey,
               component.isEmpty() ? QStringLiteral("bound, but kglobalaccel lists no component to run it") : QString());
    }

    // Paste: the RemoteDesktop portal's keyboard into a Qt text field on kwin.
    QProcess *client = session.start(QStringLiteral(DIXO_WAYLAND_TEXT_CLIENT), {});
    if (!lineOf(client, QStringLiteral("ready"), 15000)) {
        report("KDE", "paste", {}, QStringLiteral("text client not ready"));
        return 0;
    }
    FakeSecureStore store;
    PortalRemoteDesktop portal(QDBusConnection::sessionBus(), store, PortalRemoteDesktop::Limits{}, 1);
    portal.start();
    QTest::qWait(1500);
    for (int i = 0; i < 10 && portal.state() == PortalRemoteDesktop::State::starting; ++i) {
        session.pressKeys({28});
        QTest::qWait(700);
    }
    auto clipboard = WaylandDataControlClipboard::create(WlrConnection::open());
    std::vector<double> paste;
    for (int i = 0; clipboard && portal.state() == PortalRemoteDesktop::State::started && i < runs; ++i) {
        const QString text = QStringLiteral("x%1").arg(i);
        clipboard->setText(text, Selection::clipboard);
        QTest::qWait(50);
        QElapsedTimer timer;
        timer.start();
        portal.postPaste(PasteChord::controlV);
        const QString expected = QString::fromLatin1(text.toUtf8().toHex());
        std::optional<QString> line;
        while ((line = lineOf(client, QStringLiteral("text"), 3000)) && !line->endsWith(expected)) {
        }
        if (line)
            paste.push_back(timer.nsecsElapsed() / 1e6);
    }
    report("KDE", "paste", paste, QStringLiteral("RemoteDesktop portal"));
    return 0;
}

int x11(int runs)
{
    static IsolatedSessionBus bus;
    bus.makeCurrent();
    static PrivateDisplay display(PrivateDisplay::Options{{}, true});
    if (!display.isRunning()) {
        report("X11", "paste", {}, QStringLiteral("no X server"));
        return 0;
    }
    display.makeCurrent();
    int argc = 1;
    char name[] = "bench";
    char *argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    Display *x = XOpenDisplay(nullptr);

    std::vector<double> hotkey;
    {
        int presses = 0;
        HotkeyService service(createX11GlobalHotkey());
        _hotkeyAction = [&] { ++presses; };
        const KeyCode control = XKeysymToKeycode(x, XK_Control_L);
        const KeyCode alt = XKeysymToKeycode(x, XK_Alt_L);
        const KeyCode space = XKeysymToKeycode(x, XK_space);
        for (int i = 0; service.hotKeyRef() && i < runs; ++i) {
            const int before = presses;
            QElapsedTimer timer;
            timer.start();
            for (const KeyCode code : {control, alt, space})
                XTestFakeKeyEvent(x, code, True, CurrentTime);
            for (const KeyCode code : {space, alt, control})
                XTestFakeKeyEvent(x, code, False, CurrentTime);
            XFlush(x);
            QDeadlineTimer deadline(3000);
            while (presses == before && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (presses != before)
                hotkey.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    report("X11", "hotkey", hotkey, QStringLiteral("key grab"));

    PasteTarget target;
    std::vector<double> paste;
    auto clipboard = createQtClipboard();
    auto keyboard = createX11SyntheticKeyboard();
    if (target.start()) {
        for (int i = 0; i < runs; ++i) {
            clipboard->setText(QStringLiteral("x%1").arg(i), Selection::clipboard);
            QTest::qWait(50);
            QElapsedTimer timer;
            timer.start();
            keyboard->postPaste(PasteChord::controlV);
            if (target.waitForPaste(nullptr, 3000))
                paste.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    report("X11", "paste", paste, QStringLiteral("XTEST"));
    XCloseDisplay(x);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--family") == 0) {
        const int runs = argc > 3 ? atoi(argv[3]) : 20;
        return qstrcmp(argv[2], "kde") == 0 ? kde(runs) : x11(runs);
    }
    const QString runs = QString::fromLatin1(argc > 1 ? argv[1] : "20");
    QTextStream out(stdout);
    out << "family\tpath\tmedian ms\truns\tnote\n";
    for (const char *family : {"x11", "kde"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--family"), QString::fromLatin1(family), runs});
        child.waitForFinished(240000);
        out << child.readAllStandardOutput();
        out.flush();
    }
    return 0;
}
