// Latency from a key press on the X server to the program: the hot key until its action
// runs on the main thread, and a key typed elsewhere until the global key monitor's handler
// runs. Keys are posted with XTest from a connection of the bench's own. Needs a display
// (Xvfb will do) where nothing else holds Control+Alt+Space.
// Usage: bench_desktop_latency [PRESSES]

#include "dictation/HotkeyService.h"
#include "platform/KeyMonitors.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTextStream>

#include <algorithm>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace dixo;

namespace {

void post(Display *display, const std::vector<KeySym> &chord)
{
    for (const KeySym sym : chord)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), True, CurrentTime);
    for (auto it = chord.rbegin(); it != chord.rend(); ++it)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, *it), False, CurrentTime);
    XFlush(display);
}

// Microseconds from posting the chord until `arrived` turns true, for each press.
std::vector<double> measure(Display *display, const std::vector<KeySym> &chord, int presses, const int &arrived)
{
    std::vector<double> micros;
    for (int i = 0; i < presses; ++i) {
        const int before = arrived;
        QElapsedTimer timer;
        timer.start();
        post(display, chord);
        QDeadlineTimer deadline(2000);
        while (arrived == before && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            while (XPending(display) > 0) {   // the bench window's own copy of the key
                XEvent event;
                XNextEvent(display, &event);
            }
        }
        if (arrived == before)
            return {};
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    std::sort(micros.begin(), micros.end());
    return micros;
}

QString summary(const std::vector<double> &micros)
{
    if (micros.empty())
        return QStringLiteral("no press arrived");
    const auto at = [&](double q) { return micros[std::min(micros.size() - 1, size_t(q * double(micros.size())))]; };
    return QStringLiteral("median %1 µs, p95 %2 µs, max %3 µs (%4 presses)")
        .arg(at(0.5), 0, 'f', 0)
        .arg(at(0.95), 0, 'f', 0)
        .arg(micros.back(), 0, 'f', 0)
        .arg(micros.size());
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int presses = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        QTextStream(stderr) << "no display\n";
        return 1;
    }
    QTextStream out(stdout);

    int actions = 0;
    {
        HotkeyService service;
        if (!service.hotKeyRef()) {
            QTextStream(stderr) << "Control+Alt+Space is not available on this display\n";
            return 1;
        }
        _hotkeyAction = [&] { ++actions; };
        out << "hot key to action:        " << summary(measure(display, {XK_Control_L, XK_Alt_L, XK_space}, presses, actions))
            << '\n';
    }

    // The server passes recorded events on when it next writes to some client; a key that
    // reaches a window, as every real one does, makes it write. Give the keys such a window.
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(display, window, KeyPressMask);
    XMapWindow(display, window);
    XSync(display, False);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);

    int keys = 0;
    KeyMonitors &monitors = systemKeyMonitors();
    const auto handle = monitors.addGlobalMonitorForKeyDown([&](const KeyDownEvent &) { ++keys; });
    if (!handle) {
        QTextStream(stderr) << "no global key monitor (RECORD missing?)\n";
        return 1;
    }
    out << "key to global monitor:    " << summary(measure(display, {XK_a}, presses, keys)) << '\n';
    monitors.removeMonitor(*handle);
    XCloseDisplay(display);
    return 0;
}
