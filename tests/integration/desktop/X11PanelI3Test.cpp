#include "support/DesktopTestMain.h"
#include "PanelHarness.h"
#include "WindowManagerClient.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <optional>

using namespace dixo;
using dixo::test::PanelHarness;
using dixo::test::WindowManagerClient;

namespace {

QTemporaryDir &i3Dir()
{
    static QTemporaryDir dir;
    return dir;
}

QString i3Socket()
{
    return i3Dir().filePath(QStringLiteral("ipc.sock"));
}

// i3, a tiling window manager whose workspaces are not EWMH desktops: a window lives on one
// workspace, and only floating sticky windows go along when another is shown.
dixo::test::PrivateDisplay::Options i3()
{
    QFile config(i3Dir().filePath(QStringLiteral("config")));
    if (config.open(QIODevice::WriteOnly)) {
        config.write("# i3 config file (v4)\nfont pango:monospace 8\nipc-socket ");
        config.write(i3Socket().toUtf8());
        config.write("\n");
        config.close();
    }
    dixo::test::PrivateDisplay::Options options;
    options.windowManagerCommand = {QStringLiteral("i3"), QStringLiteral("-c"), config.fileName()};
    return options;
}

QJsonDocument i3Message(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("i3-msg"), QStringList{QStringLiteral("-s"), i3Socket()} + arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    return QJsonDocument::fromJson(process.readAllStandardOutput());
}

bool showWorkspace(const QString &name)
{
    const QJsonArray results = i3Message({QStringLiteral("workspace"), name}).array();
    return !results.isEmpty() && results.first().toObject().value(QStringLiteral("success")).toBool();
}

QString shownWorkspace()
{
    const QJsonArray workspaces = i3Message({QStringLiteral("-t"), QStringLiteral("get_workspaces")}).array();
    for (const QJsonValue &workspace : workspaces) {
        if (workspace.toObject().value(QStringLiteral("focused")).toBool())
            return workspace.toObject().value(QStringLiteral("name")).toString();
    }
    return {};
}

struct Placement
{
    QString workspace;
    bool floating = false;
    bool sticky = false;
    bool focused = false;   // i3's focus
};

std::optional<Placement> find(const QJsonObject &node, Window window, const QString &workspace)
{
    const QString here = node.value(QStringLiteral("type")).toString() == u"workspace"
                             ? node.value(QStringLiteral("name")).toString()
                             : workspace;
    if (static_cast<Window>(node.value(QStringLiteral("window")).toDouble()) == window) {
        return Placement{here, node.value(QStringLiteral("floating")).toString().endsWith(u"_on"),
                         node.value(QStringLiteral("sticky")).toBool(), node.value(QStringLiteral("focused")).toBool()};
    }
    for (const char *children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray()) {
            if (auto found = find(child.toObject(), window, here))
                return found;
        }
    }
    return std::nullopt;
}

// Where i3 keeps the window now.
std::optional<Placement> placement(Window window)
{
    return find(i3Message({QStringLiteral("-t"), QStringLiteral("get_tree")}).object(), window, {});
}

} // namespace

// The panel under i3: it appears on the workspace shown when the recording starts, goes
// along when the user shows another workspace, and never takes the focus there.
class X11PanelI3Test : public QObject
{
    Q_OBJECT

    WindowManagerClient client;

    void expectOnShownWorkspace(Window panel, const QString &workspace)
    {
        QTRY_COMPARE(shownWorkspace(), workspace);
        QTRY_COMPARE(placement(panel).value_or(Placement{}).workspace, workspace);
        const Placement where = *placement(panel);
        QVERIFY(where.floating);
        QVERIFY(where.sticky);
        QVERIFY(client.isViewable(panel));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(client.isValid());
        QTRY_VERIFY_WITH_TIMEOUT(!shownWorkspace().isEmpty(), 10000);
    }

    void followsTheShownWorkspace()
    {
        // The user works on workspace 2 and starts a recording there.
        QVERIFY(showWorkspace(QStringLiteral("2")));
        const Window editor = client.mapWindow("editor");
        QTRY_VERIFY(placement(editor) && placement(editor)->focused);

        Window panel = 0;
        {
            PanelHarness h;
            QVERIFY(h.open());
            panel = static_cast<Window>(h.view()->winId());
            expectOnShownWorkspace(panel, QStringLiteral("2"));
            if (QTest::currentTestFailed())
                return;
            QVERIFY(placement(editor)->focused);

            // Workspace 1 while the panel is open: the panel goes along.
            QVERIFY(showWorkspace(QStringLiteral("1")));
            expectOnShownWorkspace(panel, QStringLiteral("1"));
            if (QTest::currentTestFailed())
                return;
            // Back on 2, and a new recording brings the same panel forward there.
            QVERIFY(showWorkspace(QStringLiteral("2")));
            h.controller.show();
            expectOnShownWorkspace(panel, QStringLiteral("2"));
            if (QTest::currentTestFailed())
                return;
            QVERIFY(placement(editor)->focused);
            h.controller.close();
            QTRY_VERIFY(!placement(panel));
        }

        // The next recording starts on workspace 3: the kept window appears there.
        QVERIFY(showWorkspace(QStringLiteral("3")));
        PanelHarness next;
        QVERIFY(next.open());
        QCOMPARE(static_cast<Window>(next.view()->winId()), panel);
        expectOnShownWorkspace(panel, QStringLiteral("3"));
    }
};

DIXO_DESKTOP_TEST_MAIN_WITH(QApplication, X11PanelI3Test, i3())
#include "X11PanelI3Test.moc"
