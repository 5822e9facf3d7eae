/*
 * Drives the panel's window on an X display and checks its placement, window manager hints,
 * keyboard focus, closing, log line and sparkle clock. A second X connection plays the application
 * being dictated into and reads focus and properties from the server, independently of what Qt
 * believes. Tests that need the panel open a fresh one, change the model or the manual clock, then
 * compare. Effects that arrive through the X server or the event loop are polled with the QTRY
 * macros; effects that must be immediate are compared directly.
 */
#include "support/DesktopTestMain.h"
#include "PanelHarness.h"
#include "support/LogFile.h"

#include "common/DiagnosticLog.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace dixo;
using namespace std::chrono_literals;
using dixo::test::PanelHarness;

namespace {

// Another application on the same display, in its own connection, holding the keyboard.
class FocusedClient
{
public:
    FocusedClient() : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 200, 100, 0, 0, 0);
        XMapWindow(m_display, m_window);
        XSync(m_display, False);
        // X answers a focus request for a window that is not viewable yet with a BadMatch error
        // and leaves the focus where it was, so the mapping has to be complete first.
        waitViewable();
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        // Waits until the server has handled the focus request, so a test can check focus() right
        // after construction.
        XSync(m_display, False);
    }
    ~FocusedClient()
    {
        // Closing the connection also makes the server destroy the window created on it.
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool isValid() const { return m_display && m_window; }
    Window window() const { return m_window; }

    Window focus() const
    {
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(m_display, &focused, &revert);
        return focused;
    }

    // Reads a property of 32-bit items, atoms or plain numbers alike. A property that is not set
    // gives an empty list, and the request length of 64 caps the result at 64 values.
    QList<Atom> atoms(Window window, const char *property) const
    {
        QList<Atom> result;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(m_display, window, XInternAtom(m_display, property, False), 0, 64, False,
                               AnyPropertyType, &type, &format, &count, &after, &data) == Success && data) {
            // Xlib hands out 32-bit items as an array of long, 8 bytes each on 64-bit Linux, so
            // stepping in 4-byte units would misread them. An item 0xFFFFFFFF can arrive as -1;
            // the mask turns it back into 0xFFFFFFFF.
            const auto *values = reinterpret_cast<const long *>(data);
            for (unsigned long i = 0; i < count; ++i)
                result.append(static_cast<Atom>(values[i] & 0xFFFFFFFFL)); // 32-bit items, sign-extended
            XFree(data);
        }
        return result;
    }
    Atom atom(const char *name) const { return XInternAtom(m_display, name, False); }

private:
    // Polls up to 100 times, 10 ms apart, so for about a second. It gives up silently, and a
    // window that never appeared then shows up as a failed focus comparison in the tests.
    void waitViewable()
    {
        for (int i = 0; i < 100; ++i) {
            XWindowAttributes attributes{};
            XGetWindowAttributes(m_display, m_window, &attributes);
            if (attributes.map_state == IsViewable)
                return;
            QTest::qWait(10);
        }
    }

    Display *m_display;
    // Stays 0 when the display could not be opened, so isValid() is false and the tests stop
    // before using the null connection.
    Window m_window = 0;
};

} // namespace

class PanelWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void placement_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("position");
        // 1440 x 900 from the top: bottom edge 580 below the top, 440 wide, centred.
        QTest::newRow("1440x900 at the origin") << QRect(0, 0, 1440, 900) << QPoint(500, 60);
        // x = (1920 - 440) / 2 = 740 and y = 27 + 60 = 87: the distance from the top counts from
        // the available area, not from the screen's edge.
        QTest::newRow("below a top bar") << QRect(0, 27, 1920, 1053) << QPoint(740, 87);
        // x = 1920 + (1280 - 440) / 2 = 2340: without the area's own left edge the panel would
        // land on the first screen.
        QTest::newRow("second screen") << QRect(1920, 0, 1280, 1024) << QPoint(2340, 60);
    }

    void placement()
    {
        QFETCH(QRect, available);
        QTEST(TranscriptionPanelController::panelPosition(available), "position");
    }

    void showBuildsAFloatingUtilityWindow()
    {
        PanelHarness h;
        QVERIFY(h.open());
        QQuickView *view = h.view();
        QCOMPARE(view->title(), QStringLiteral("Dixo"));
        QCOMPARE(view->size(), QSize(440, 520));
        QVERIFY(view->flags().testFlag(Qt::Tool));
        QVERIFY(view->flags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(view->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
        // The expected value comes from the same function the placement test checks with fixed
        // numbers; here it only matters that the window really uses it.
        QCOMPARE(view->position(),
                 TranscriptionPanelController::panelPosition(QGuiApplication::primaryScreen()->availableGeometry()));

        // Brought forward again, it stays where the user put it.
        view->setPosition(120, 140);
        // The move has to be in effect before show() runs again, or the last comparison could not
        // tell a kept position from a late one.
        QTRY_COMPARE(view->position(), QPoint(120, 140));
        h.controller.show();
        QCOMPARE(h.view(), view);
        QCOMPARE(view->position(), QPoint(120, 140));
    }

    void stickyAndAboveForTheWindowManager()
    {
        FocusedClient client;
        QVERIFY(client.isValid());
        PanelHarness h;
        QVERIFY(h.open());
        const Window panel = static_cast<Window>(h.view()->winId());
        // In the window manager specification, desktop 0xFFFFFFFF means that the window appears on
        // all desktops.
        QCOMPARE(client.atoms(panel, "_NET_WM_DESKTOP"), QList<Atom>{0xFFFFFFFFUL});
        const QList<Atom> state = client.atoms(panel, "_NET_WM_STATE");
        QVERIFY(state.contains(client.atom("_NET_WM_STATE_STICKY")));
        // Neither a task in task bars nor a window in pagers.
        QVERIFY(state.contains(client.atom("_NET_WM_STATE_SKIP_TASKBAR")));
        QVERIFY(state.contains(client.atom("_NET_WM_STATE_SKIP_PAGER")));
        QVERIFY(state.contains(client.atom("_NET_WM_STATE_ABOVE")));
        QVERIFY(client.atoms(panel, "_NET_WM_WINDOW_TYPE").contains(client.atom("_NET_WM_WINDOW_TYPE_UTILITY")));
        // A user time of 0 asks the window manager not to focus the window when it is mapped.
        // atoms() serves here as a reader of plain numbers.
        QCOMPARE(client.atoms(panel, "_NET_WM_USER_TIME"), QList<Atom>{0});
    }

    // The application being dictated into keeps the keyboard, or the paste goes astray.
    void showingNeverTakesTheFocus()
    {
        FocusedClient client;
        QVERIFY(client.isValid());
        // Makes sure the other client holds the focus beforehand; otherwise the comparisons below
        // would prove nothing about the panel.
        QCOMPARE(client.focus(), client.window());
        PanelHarness h;
        QVERIFY(h.open());
        h.model.reset();
        QTest::qWait(200); // give a stray focus request time to arrive
        QCOMPARE(client.focus(), client.window());
        QVERIFY(!h.view()->isActive());
        h.controller.show(); // the next recording brings it forward
        QTest::qWait(100);
        QCOMPARE(client.focus(), client.window());
    }

    void clickingTheEditorTakesTheFocus()
    {
        FocusedClient client;
        QVERIFY(client.isValid());
        PanelHarness h;
        QVERIFY(h.open());
        h.model.setIsRecording(false);
        h.click("editor");
        QTRY_VERIFY(h.view()->isActive());
        QCOMPARE(client.focus(), static_cast<Window>(h.view()->winId()));
        // An active window and a focused item are separate conditions. Both must hold before
        // typing, or the first letters could miss the editor.
        QTRY_VERIFY(h.item("editor")->hasActiveFocus());
        for (const char key : {'h', 'o', 'l', 'a'})
            QTest::keyClick(h.view(), key);
        QCOMPARE(h.model.transcriptionText(), QStringLiteral("hola"));
    }

    void closingEndsTheRevealAndCallsOnCloseOnce_data()
    {
        QTest::addColumn<int>("atMs");
        // A negative time starts no reveal, so the panel is closed while the phase is still
        // improving.
        QTest::newRow("while improving") << -1;
        QTest::newRow("during the fade-out") << 300;
        QTest::newRow("while sparkles linger") << 2000;
    }

    void closingEndsTheRevealAndCallsOnCloseOnce()
    {
        QFETCH(int, atMs);
        PanelHarness h;
        QVERIFY(h.open());
        int closes = 0;
        h.model.onClose = [&] { ++closes; };
        h.model.setIsRecording(false);
        h.model.setTranscriptionText(QStringLiteral("A"));
        h.model.setMagicPhase(MagicPhase::improving);
        if (atMs >= 0) {
            h.model.playMagicAnimation(MagicStyle::dissolve, QStringLiteral("B"));
            // Only the manual clock moves, so the close lands at an exact point of the reveal
            // without real waiting.
            h.clock.advance(std::chrono::milliseconds(atMs));
        }
        // A QPointer turns null when its object is deleted, so the checks after the close can tell
        // deleted content from a merely hidden window.
        QPointer<QQuickView> view = h.view();
        QPointer<QQuickItem> content = h.controller.content();
        h.controller.close();
        // The callback has to run before close() returns, hence no polling.
        QCOMPARE(closes, 1);
        QCOMPARE(h.model.magicPhase(), MagicPhase::idle);
        QVERIFY(!h.model.showSparkles());
        QCOMPARE(h.controller.panel(), nullptr);
        // No step of the reveal may stay scheduled. The 5 s advance further down confirms it: a
        // leftover step could change the phase or call onClose a second time.
        QCOMPARE(h.clock.pendingCount(), 0);
        // The content is let go; the window is hidden and kept for the next panel.
        QTRY_VERIFY(content.isNull());
        QVERIFY(view && !view->isVisible());
        h.clock.advance(5s);
        QCOMPARE(h.model.magicPhase(), MagicPhase::idle);
        QCOMPARE(closes, 1);

        // A later show builds new content, on the kept window.
        QVERIFY(h.open());
        QCOMPARE(h.view(), view.data());
        QVERIFY(h.controller.content());
        QVERIFY(h.view()->isVisible());
    }

    // The dictation controller may drop the panel controller right in onClose.
    void discardedInsideOnClose()
    {
        dixo::test::FakeDeviceCatalogue devices;
        // On the heap so that the callback can delete it. After window->close() this pointer
        // dangles, so only the flag and the two QPointers are read.
        auto *controller = new TranscriptionPanelController(devices);
        bool closed = false;
        controller->viewModel()->onClose = [&] {
            // Set before the delete, which may destroy the view model and with it this very
            // lambda; its captures must not be used after that.
            closed = true;
            delete controller;
        };
        controller->show();
        QPointer<QQuickWindow> window = controller->panel();
        QPointer<QQuickItem> content = controller->content();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->close(); // the close button
        QVERIFY(closed);
        // Not polled, unlike in the ordinary close: the content has to be gone together with the
        // controller, while the window outlives both.
        QVERIFY(content.isNull());
        QVERIFY(window && !window->isVisible());
    }

    void closeLineOnlyWhenTheLogExists()
    {
        dixo::test::LogFile::clear();
        // The first half needs the file to be absent, not just empty, because its existence
        // decides whether closing writes a line.
        QFile::remove(DiagnosticLog::path());
        {
            // The block destroys the harness before the log is checked, so anything written during
            // destruction counts too.
            PanelHarness h;
            QVERIFY(h.open());
            h.controller.close();
        }
        QVERIFY(!QFile::exists(DiagnosticLog::path()));

        // Creates the log file, so the next close finds one and adds its line.
        DiagnosticLog::append(QStringLiteral("Test"), QStringLiteral("start"));
        {
            PanelHarness h;
            QVERIFY(h.open());
            h.view()->close(); // the close button takes the same road
        }
        // Comparing the whole list also catches a close line written twice, once by the close and
        // once by the destruction.
        QCOMPARE(dixo::test::LogFile::lines(),
                 (QStringList{QStringLiteral("[Test] start"), QStringLiteral("[PanelController] windowWillClose triggered")}));
    }

    void sparklesFollowThePanelClock()
    {
        PanelHarness h;
        QVERIFY(h.open());
        h.model.setIsRecording(false);
        h.model.setTranscriptionText(QStringLiteral("A"));
        QObject *canvas = h.view()->rootObject()->findChild<QObject *>(QStringLiteral("sparkleCanvas"));
        QVERIFY(canvas);
        QCOMPARE(canvas->property("clock").toDouble(), 0.0); // hidden: not ticked
        h.model.playMagicAnimation(MagicStyle::dissolve, QStringLiteral("B"));
        const double first = canvas->property("clock").toDouble();
        // The manual clock has not been advanced since the reveal began, so the canvas value has
        // to grow with real time.
        QTRY_VERIFY(canvas->property("clock").toDouble() > first);
        h.clock.advance(5s); // sparkles off, then faded out
        QTRY_COMPARE(canvas->property("clock").toDouble(), 0.0);
    }
};

// Focus is shared by everything on a display: this test keeps a display of its own so that
// windows of tests running beside it cannot take the focus it watches.
DIXO_DESKTOP_TEST_MAIN_WITH(QApplication, PanelWindowTest, dixo::test::PrivateDisplay::Options{})
#include "PanelWindowTest.moc"
