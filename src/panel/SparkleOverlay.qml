import QtQuick
import Dixo

// Twinkling sparkles over the text area; never takes a click.
Item {
    id: overlay

    enabled: false

    ClockDemand { clock: PanelClock; active: overlay.visible }

    SparkleCanvas {
        objectName: "sparkleCanvas"
        anchors.fill: parent
        // Redrawn on the panel's clock: at most 30 times a second, only while shown.
        clock: overlay.visible ? PanelClock.now : 0
    }
}
