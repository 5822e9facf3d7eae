import QtQuick
import Dixo

// A small spoked progress indicator, stepped by the panel's clock (no animation of its own,
// so it does not make the panel draw faster than the clock ticks).
Item {
    id: spinner

    property color color: "white"
    readonly property int spokes: 12

    ClockDemand { clock: PanelClock; active: spinner.visible }

    implicitWidth: 14
    implicitHeight: 14
    rotation: visible ? Math.floor((PanelClock.now % 1000) / (1000 / spokes)) * (360 / spokes) : 0

    Repeater {
        model: spinner.spokes
        Item {
            required property int index
            anchors.fill: parent
            rotation: index * 360 / spinner.spokes
            Rectangle {
                x: (parent.width - width) / 2
                y: 0
                width: Math.max(1.5, spinner.width / 9)
                height: spinner.height * 0.28
                radius: width / 2
                color: spinner.color
                opacity: 0.15 + 0.85 * (index / (spinner.spokes - 1))
            }
        }
    }
}
