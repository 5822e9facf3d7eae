/*
 * Gives panel tests a controller wired to a fake device list and a hand-driven clock, with helpers
 * to open the window, find its items by object name and click them. Call open() first: item() and
 * click() use view() unchecked, and it is null while the controller has no panel.
 */
#pragma once

#include "panel/StepScheduler.h"
#include "panel/TranscriptionPanelController.h"
#include "panel/TranscriptionViewModel.h"
#include "support/FakeDeviceCatalogue.h"

#include <QQuickItem>
#include <QQuickView>
#include <QTest>

namespace dixo::test {

// The real panel window on the test display, its reveal on a hand-driven clock.
struct PanelHarness
{
    FakeDeviceCatalogue devices;
    ManualScheduler clock;
    // Members are destroyed in reverse order, so the devices and the clock handed over here
    // outlive the controller.
    TranscriptionPanelController controller{devices, &clock};
    TranscriptionViewModel &model = *controller.viewModel();

    PanelHarness()
    {
        devices.devices = {{2, QStringLiteral("Micrófono interno")}, {5, QStringLiteral("Auriculares USB")}};
        devices.defaultId = 2;
    }

    QQuickView *view() const { return qobject_cast<QQuickView *>(controller.panel()); }

    bool open()
    {
        controller.show();
        return view() && view()->rootObject() && QTest::qWaitForWindowExposed(view());
    }

    QQuickItem *item(const char *objectName) const
    {
        return view()->rootObject()->findChild<QQuickItem *>(QLatin1String(objectName));
    }

    void click(const char *objectName) const
    {
        QQuickItem *target = item(objectName);
        // A missing item fails the test but returns only from click(); the caller's next lines
        // still run.
        QVERIFY2(target, objectName);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(view(), Qt::LeftButton, {}, centre.toPoint());
    }
};

} // namespace dixo::test
