#include "panel/TranscriptionPanelController.h"
#include "platform/PanelShell.h"
#include "platform/linux/LayerShellPanelShell.h"
#include "platform/linux/LinuxPlatform.h"
#include "support/FakeDeviceCatalogue.h"
#include "support/SwaySession.h"
#include "WaylandTestClient.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QRasterWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using namespace dixo;
using namespace dixo::test;

namespace {

SwaySession *session = nullptr;

const QColor kPanelColour(0x12, 0x34, 0x56);
constexpr int kWidth = 440;
constexpr int kHeight = 520;
constexpr int kTop = 60;   // the panel's bottom edge 580 below the top of the usable area

// Stands in for the panel window: a plain colour, to be found on the screen.
class PanelStandIn final : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(), size()), kPanelColour);
    }
};

// The colour of one pixel of the output, as the compositor shows it.
QColor pixelOnScreen(const QPoint &point)
{
    QTemporaryDir dir;
    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    if (!session->run(QStringLiteral("grim"), {shot}))
        return {};
    const QImage image(shot);
    return image.isNull() ? QColor() : image.pixelColor(point);
}

void placeAsThePanelDoes(QWindow &window)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    window.resize(kWidth, kHeight);
    window.setPosition(area.x() + area.width() / 2 - kWidth / 2, area.y() + kTop);
}

} // namespace

class TestSwayLayerPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void panelIsAnOverlayThatNeverTakesTheKeyboard()
    {
        QProcess *client = session->start(QStringLiteral(DIXO_WAYLAND_TEXT_CLIENT), {});
        ClientLines lines(client);
        QVERIFY(lines.waitFor(QStringLiteral("ready")));
        QVERIFY(session->waitForFocus(QStringLiteral("dixo-text-client")));

        const std::unique_ptr<LayerShellPanelShell> shell = LayerShellPanelShell::create();
        QVERIFY(shell);
        QVERIFY(!shell->takesFocusOnShow());

        PanelStandIn panel;
        placeAsThePanelDoes(panel);
        panel.create();
        shell->prepare(&panel);
        panel.show();
        QVERIFY(shell->isLayered(&panel));
        QVERIFY(!shell->hasTitleBar(&panel)); // the panel shows a close button of its own
        QTRY_VERIFY(panel.isExposed());

        // Centred, its top edge where the panel's rule puts it; over the text field.
        const int centre = 1280 / 2;
        QTRY_COMPARE(pixelOnScreen({centre, kTop + kHeight / 2}), kPanelColour);
        QCOMPARE(pixelOnScreen({centre - kWidth / 2 + 4, kTop + 4}), kPanelColour);
        QVERIFY(pixelOnScreen({centre - kWidth / 2 - 4, kTop + 4}) != kPanelColour);
        QVERIFY(pixelOnScreen({centre, kTop - 4}) != kPanelColour);
        QVERIFY(pixelOnScreen({centre, kTop + kHeight + 4}) != kPanelColour);

        // No window of the window manager's, and the keyboard stays where it was.
        const QByteArray tree = session->swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")}).value_or(QByteArray());
        QVERIFY2(!tree.contains("test_sway_layer_panel"), tree.constData());
        QCOMPARE(session->focusedAppId(), QStringLiteral("dixo-text-client"));

        // The panel's window is kept for the next panel: hidden, then shown again.
        panel.hide();
        QVERIFY(!shell->isLayered(&panel));
        QTRY_VERIFY(pixelOnScreen({centre, kTop + kHeight / 2}) != kPanelColour);
        shell->prepare(&panel);
        panel.show();
        QVERIFY(shell->isLayered(&panel));
        QTRY_COMPARE(pixelOnScreen({centre, kTop + kHeight / 2}), kPanelColour);
        QCOMPARE(session->focusedAppId(), QStringLiteral("dixo-text-client"));
        client->kill();
    }

    // Dixo's own panel, placed by the platform that Dixo chooses here.
    void dictationPanelIsALayerSurface()
    {
        QProcess *client = session->start(QStringLiteral(DIXO_WAYLAND_TEXT_CLIENT), {});
        ClientLines lines(client);
        QVERIFY(lines.waitFor(QStringLiteral("ready")));
        QVERIFY(session->waitForFocus(QStringLiteral("dixo-text-client")));
        QCOMPARE(LinuxPlatform::instance().choices().panel, QStringLiteral("Wayland layer shell"));
        QVERIFY(!systemPanelShell().takesFocusOnShow());

        const int centre = 1280 / 2;
        const QColor before = pixelOnScreen({centre, kTop + 8});
        FakeDeviceCatalogue devices;
        TranscriptionPanelController controller(devices);
        controller.show();
        QVERIFY(QTest::qWaitForWindowExposed(controller.panel()));
        QTRY_VERIFY(pixelOnScreen({centre, kTop + 8}) != before);
        const QByteArray tree = session->swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")}).value_or(QByteArray());
        QVERIFY2(!tree.contains("\"Dixo\""), tree.constData());
        QCOMPARE(session->focusedAppId(), QStringLiteral("dixo-text-client"));

        controller.close();
        QTRY_COMPARE(pixelOnScreen({centre, kTop + 8}), before);
        QCOMPARE(session->focusedAppId(), QStringLiteral("dixo-text-client"));
        client->kill();
    }
};

int main(int argc, char **argv)
{
    static SwaySession sway;
    if (!sway.isRunning())
        qFatal("no sway session: %s", qPrintable(sway.failure()));
    session = &sway;
    sway.makeCurrent();
    // This test draws on the compositor itself.
    qputenv("QT_QPA_PLATFORM", "wayland");
    QGuiApplication app(argc, argv);
    TestSwayLayerPanel test;
    return QTest::qExec(&test, argc, argv);
}

#include "SwayLayerPanelTest.moc"
