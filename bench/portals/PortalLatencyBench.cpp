// Hot key and paste latency per desktop family, side by side in one run, X11 first as the
// baseline. Each family runs in a child process of its own (its compositor, bus and portal; or
// an X server):
//   hot key → action:      a real Control+Alt+Space on the display until the toggle runs.
//                          X11: XTEST into the key grab; KDE: kwin's fake input, kglobalaccel and
//                          the GlobalShortcuts portal's Activated; sway: a virtual keyboard (wtype)
//                          into the binding that runs `dixo toggle`, which reaches the running
//                          instance over D-Bus. GNOME 43 has neither (its custom shortcuts need
//                          gnome-settings-daemon).
//   paste → text received: the paste keys until a real client reports the text (XTEST on X11,
//                          the RemoteDesktop portal on KDE and GNOME, the virtual keyboard on
//                          sway). GNOME: from the insert click, with the panel's focus going back
//                          to the text field, as the selection is offered only while focused.
// Usage: bench_portal_latency [RUNS]          (the children: --family x11|sway|kde|gnome RUNS)
#include "dictation/HotkeyService.h"
#include "platform/Clipboard.h"
#include "platform/SyntheticKeyboard.h"
#include "platform/linux/LinuxPlatformFactories.h"
#include "platform/linux/PortalRemoteDesktop.h"
#include "platform/SingleInstance.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/WaylandDataControlClipboard.h"
#include "platform/linux/WaylandVirtualKeyboard.h"
#include "platform/linux/WlrConnection.h"
#include "support/DesktopPortalSession.h"
#include "support/FakeSecureStore.h"
#include "support/IsolatedSessionBus.h"
#include "support/PasteTarget.h"
#include "support/PrivateDisplay.h"
#include "support/SwaySession.h"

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
#include <QRasterWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <functional>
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

// The application of a family's child, which passes it no arguments of its own.
struct BenchApp
{
    int argc = 1;
    char name[6] = "bench";
    char *argv[2] = {name, nullptr};
    QGuiApplication app{argc, argv};
};

// Turns the event loop until `count` has moved on from `before`; false after `timeoutMs`.
bool waitForCount(const int &count, int before, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (count == before && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return count != before;
}

// Reads the client's text lines until one ends with `text` (the client prints it in hex).
bool waitForText(QProcess *client, const QString &text)
{
    const QString expected = QString::fromLatin1(text.toUtf8().toHex());
    while (const std::optional<QString> line = lineOf(client, QStringLiteral("text"), 3000)) {
        if (line->endsWith(expected))
            return true;
    }
    return false;
}

// Milliseconds from each paste to its arrival, for the texts "x0", "x1", ... set on the
// clipboard one by one, while `going` holds.
std::vector<double> pasteLatencies(int runs, Clipboard &clipboard, const std::function<void()> &paste,
                                   const std::function<bool(const QString &)> &arrived,
                                   const std::function<bool()> &going = [] { return true; })
{
    std::vector<double> latencies;
    for (int i = 0; going() && i < runs; ++i) {
        const QString text = QStringLiteral("x%1").arg(i);
        clipboard.setText(text, Selection::clipboard);
        QTest::qWait(50);
        QElapsedTimer timer;
        timer.start();
        paste();
        if (arrived(text))
            latencies.push_back(timer.nsecsElapsed() / 1e6);
    }
    return latencies;
}

int kde(int runs)
{
    static KdeSession session;
    if (!session.isRunning()) {
        report("KDE", "paste", {}, session.failure());
        return 0;
    }
    session.makeCurrent();
    BenchApp app;

    // Hot key: bound through the portal; Control+Alt+Space pressed on kwin's keyboard.
    std::vector<double> hotkey;
    {
        int presses = 0;
        // As in the program: the platform is up (its paste session asked for) before the hot key.
        LinuxPlatform::Registry registry;
        registerMechanisms(registry);
        LinuxPlatform platform(SessionFacts::detect(), std::move(registry));
        HotkeyService service(createPortalGlobalHotkey());
        _hotkeyAction = [&] { ++presses; };
        // The first press, once the shortcut daemon has it; later ones are measured.
        QDeadlineTimer ready(10000);
        while (service.hotKeyRef() && presses == 0 && !ready.hasExpired()) {
            session.pressChord({29, 56}, 57);
            QTest::qWait(500);
        }
        for (int i = 0; service.hotKeyRef() && presses > 0 && i < runs; ++i) {
            const int before = presses;
            QElapsedTimer timer;
            timer.start();
            session.pressChord({29, 56}, 57);
            if (waitForCount(presses, before, 3000))
                hotkey.push_back(timer.nsecsElapsed() / 1e6);
        }
        report("KDE", "hotkey", hotkey, QStringLiteral("GlobalShortcuts portal (incl. the fake-input process)"));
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
    if (clipboard) {
        paste = pasteLatencies(
            runs, *clipboard, [&] { portal.postPaste(PasteChord::controlV); },
            [&](const QString &text) { return waitForText(client, text); },
            [&] { return portal.state() == PortalRemoteDesktop::State::started; });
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
    BenchApp app;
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
            if (waitForCount(presses, before, 3000))
                hotkey.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    report("X11", "hotkey", hotkey, QStringLiteral("key grab"));

    PasteTarget target;
    std::vector<double> paste;
    auto clipboard = createQtClipboard();
    auto keyboard = createX11SyntheticKeyboard();
    if (target.start()) {
        paste = pasteLatencies(
            runs, *clipboard, [&] { keyboard->postPaste(PasteChord::controlV); },
            [&](const QString &) { return target.waitForPaste(nullptr, 3000).has_value(); });
    }
    report("X11", "paste", paste, QStringLiteral("XTEST"));
    XCloseDisplay(x);
    return 0;
}

int gnome(int runs)
{
    static GnomeSession session;
    if (!session.isRunning()) {
        report("GNOME", "paste", {}, session.failure());
        return 0;
    }
    session.makeCurrent();
    BenchApp app;
    report("GNOME", "hotkey", {}, QStringLiteral("no GlobalShortcuts portal in GNOME 43; \"dixo toggle\" is bound in the desktop"));

    // The permission dialog answered at the keyboard: "Allow remote interaction", then Share.
    session.pressKeysyms({});
    FakeSecureStore store;
    PortalRemoteDesktop portal(QDBusConnection::sessionBus(), store, PortalRemoteDesktop::Limits{}, 1);
    portal.start();
    for (int i = 0; i < 6 && portal.state() == PortalRemoteDesktop::State::starting; ++i) {
        if (QTest::qWaitFor([&] { return portal.state() != PortalRemoteDesktop::State::starting; }, 2000))
            break;
        session.pressKeysyms({0xff09, 0x20});
        QTest::qWait(500);
        session.pressChord(0xffe9, 0x73);
    }
    (void)QTest::qWaitFor([&] { return portal.state() != PortalRemoteDesktop::State::starting; }, 10000);
    if (portal.state() != PortalRemoteDesktop::State::started) {
        report("GNOME", "paste", {}, QStringLiteral("the permission dialog was not granted"));
        return 0;
    }
    QProcess *client = session.start(QStringLiteral(DIXO_WAYLAND_TEXT_CLIENT), {});
    if (!lineOf(client, QStringLiteral("ready"), 15000)) {
        report("GNOME", "paste", {}, QStringLiteral("text client not ready"));
        return 0;
    }
    auto clipboard = createWaylandSelectionClipboard();
    std::vector<double> paste;
    for (int i = 0; i < runs; ++i) {
        const QString text = QStringLiteral("x%1").arg(i);
        QRasterWindow panel;
        panel.resize(300, 100);
        panel.show();
        if (!QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == &panel; }, 5000))
            continue;
        clipboard->setText(text, Selection::clipboard);
        QElapsedTimer timer;
        timer.start();
        panel.hide();
        std::optional<QString> focus;
        while ((focus = lineOf(client, QStringLiteral("focus"), 3000)) && *focus != QStringLiteral("1")) {
        }
        if (!focus)
            continue;
        portal.postPaste(PasteChord::controlV);
        if (waitForText(client, text))
            paste.push_back(timer.nsecsElapsed() / 1e6);
    }
    report("GNOME", "paste", paste, QStringLiteral("RemoteDesktop portal, from the insert click"));
    return 0;
}

int sway(int runs)
{
    static SwaySession session;
    if (!session.isRunning()) {
        report("sway", "paste", {}, session.failure());
        return 0;
    }
    session.makeCurrent();
    BenchApp app;

    // The binding runs `dixo toggle`, which asks the running instance over D-Bus.
    std::vector<double> hotkey;
    {
        SingleInstance instance;
        int toggles = 0;
        instance.onToggle = [&] { ++toggles; };
        const QString dixo = session.shareProgram(QStringLiteral(DIXO_BINARY));
        const bool bound = instance.claim() && !dixo.isEmpty()
                           && session.swaymsg({QStringLiteral("bindsym Ctrl+Mod1+space exec '%1' toggle").arg(dixo)});
        for (int i = 0; bound && i < runs; ++i) {
            const int before = toggles;
            QElapsedTimer timer;
            timer.start();
            QProcess chord;
            chord.setProcessEnvironment(session.clientEnvironment());
            chord.start(QStringLiteral("wtype"), {QStringLiteral("-M"), QStringLiteral("ctrl"), QStringLiteral("-M"),
                                                  QStringLiteral("alt"), QStringLiteral("-k"), QStringLiteral("space"),
                                                  QStringLiteral("-m"), QStringLiteral("alt"), QStringLiteral("-m"),
                                                  QStringLiteral("ctrl")});
            const bool toggled = waitForCount(toggles, before, 5000);
            chord.waitForFinished(3000);
            if (toggled)
                hotkey.push_back(timer.nsecsElapsed() / 1e6);
        }
        report("sway", "hotkey", hotkey, QStringLiteral("binding → dixo toggle (incl. the wtype and dixo processes)"));
    }

    QProcess *client = session.start(QStringLiteral(DIXO_WAYLAND_TEXT_CLIENT), {});
    auto clipboard = WaylandDataControlClipboard::create(WlrConnection::open(session.socket()));
    auto keyboard = WaylandVirtualKeyboard::create(WlrConnection::open(session.socket()));
    std::vector<double> paste;
    if (lineOf(client, QStringLiteral("ready"), 15000) && clipboard && keyboard) {
        paste = pasteLatencies(
            runs, *clipboard, [&] { keyboard->postPaste(PasteChord::controlV); },
            [&](const QString &text) { return waitForText(client, text); });
    }
    report("sway", "paste", paste, QStringLiteral("virtual keyboard, data-control clipboard"));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--family") == 0) {
        const int runs = argc > 3 ? atoi(argv[3]) : 20;
        const QByteArray family = argv[2];
        if (family == "kde")
            return kde(runs);
        if (family == "gnome")
            return gnome(runs);
        if (family == "sway")
            return sway(runs);
        return x11(runs);
    }
    const QString runs = QString::fromLatin1(argc > 1 ? argv[1] : "20");
    QTextStream out(stdout);
    out << "family\tpath\tmedian ms\truns\tnote\n";
    // The desktops' settings (kglobalaccel's shortcuts among them) go to a directory of the run.
    QTemporaryDir config;
    for (const char *family : {"x11", "sway", "kde", "gnome"}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--family"), QString::fromLatin1(family), runs});
        child.waitForFinished(240000);
        out << child.readAllStandardOutput();
        out.flush();
    }
    return 0;
}
