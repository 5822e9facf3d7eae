#include "support/DesktopTestMain.h"
#include "PanelHarness.h"
#include "WindowManagerClient.h"

#include <QFile>
#include <QTemporaryDir>

using namespace dixo;
using dixo::test::PanelHarness;
using dixo::test::WindowManagerClient;

namespace {

// fluxbox with its toolbar, whose icon bar lists every managed window that is not marked to
// skip the task bar. It keeps its own files in the home it is given.
dixo::test::PrivateDisplay::Options fluxboxWithToolbar()
{
    static QTemporaryDir home;
    QFile init(home.filePath(QStringLiteral("init")));
    if (init.open(QIODevice::WriteOnly)) {
        init.write("session.screen0.toolbar.visible: true\n"
                   "session.screen0.toolbar.tools: workspacename, iconbar, clock\n"
                   "session.screen0.iconbar.mode: {static groups}\n"
                   "session.screen0.workspaces: 2\n");
        init.close();
    }
    dixo::test::PrivateDisplay::Options options;
    options.windowManagerCommand = {QStringLiteral("env"), QStringLiteral("HOME=") + home.path(),
                                    QStringLiteral("fluxbox"), QStringLiteral("-rc"), init.fileName()};
    return options;
}

} // namespace

// The panel under a window manager with a task bar: never a task there, nor a window in a
// pager, on every workspace, each time it is shown (a window manager forgets a window's
// state when it is hidden, and the next panel reuses the hidden window).
class X11PanelTaskbarTest : public QObject
{
    Q_OBJECT

    WindowManagerClient client;

    // What the window manager keeps for the panel, not what the program wrote: a state
    // change (out of all workspaces and back, as a pager asks) makes fluxbox write its
    // whole state for the window again.
    void checkAcceptedState(Window panel)
    {
        QTRY_VERIFY(client.clientList().contains(panel));
        QTRY_VERIFY(client.hasState(panel, "_NET_WM_STATE_STICKY"));
        client.requestState(panel, 0, "_NET_WM_STATE_STICKY");
        QTRY_VERIFY(!client.hasState(panel, "_NET_WM_STATE_STICKY"));
        client.requestState(panel, 1, "_NET_WM_STATE_STICKY");
        QTRY_VERIFY(client.hasState(panel, "_NET_WM_STATE_STICKY"));
        QVERIFY(client.hasState(panel, "_NET_WM_STATE_SKIP_TASKBAR"));
        QVERIFY(client.hasState(panel, "_NET_WM_STATE_SKIP_PAGER"));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(client.isValid()); }

    void neverInTheTaskBar()
    {
        // An ordinary window beside it is a task, and stays on its own workspace.
        const Window other = client.mapWindow("editor");
        QTRY_VERIFY_WITH_TIMEOUT(client.clientList().contains(other), 20000);   // fluxbox may still be starting
        QVERIFY(!client.hasState(other, "_NET_WM_STATE_SKIP_TASKBAR"));

        Window panel = 0;
        {
            PanelHarness h;
            QVERIFY(h.open());
            panel = static_cast<Window>(h.view()->winId());
            checkAcceptedState(panel);
            if (QTest::currentTestFailed())
                return;

            // Shown again for the next recording.
            h.controller.show();
            checkAcceptedState(panel);
            if (QTest::currentTestFailed())
                return;

            // On the next workspace the panel is still there; the other window is not.
            client.request(client.root(), "_NET_CURRENT_DESKTOP", {1, 0});
            QTRY_COMPARE(client.longs(client.root(), "_NET_CURRENT_DESKTOP"), QList<unsigned long>{1});
            QTRY_VERIFY(!client.isViewable(other));
            QVERIFY(client.isViewable(panel));
            h.controller.close();
            QTRY_VERIFY(!client.clientList().contains(panel));
        }

        // The next panel, on the window kept from the last one.
        PanelHarness next;
        QVERIFY(next.open());
        QCOMPARE(static_cast<Window>(next.view()->winId()), panel);
        checkAcceptedState(panel);
        if (QTest::currentTestFailed())
            return;
        client.request(client.root(), "_NET_CURRENT_DESKTOP", {0, 0});
        QTRY_VERIFY(client.isViewable(other));
        QVERIFY(client.isViewable(panel));
    }
};

DIXO_DESKTOP_TEST_MAIN_WITH(QApplication, X11PanelTaskbarTest, fluxboxWithToolbar())
#include "X11PanelTaskbarTest.moc"
