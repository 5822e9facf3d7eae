import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The five-step creativity control with its labels.
ColumnLayout {
    id: creativity

    property real value: 3
    property var labels: []
    // The user moved the slider to a new value.
    signal valueEdited(real value)

    readonly property string stepLabel: {
        switch (Math.trunc(value)) {
        case 1: return "Solo formato"
        case 2: return "Puntuación"
        case 3: return "Equilibrado"
        case 4: return "Fluido"
        case 5: return "Creativo"
        default: return ""
        }
    }

    spacing: 2

    RowLayout {
        Layout.fillWidth: true
        Text {
            text: "Creatividad"
            font.pixelSize: PanelStyle.caption2
            font.weight: Font.Medium
            color: PanelStyle.secondary
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "stepLabel"
            text: creativity.stepLabel
            font.pixelSize: PanelStyle.caption2
            color: PanelStyle.purple
        }
    }

    Slider {
        id: slider
        objectName: "creativityControl"
        Layout.fillWidth: true
        from: 1
        to: 5
        stepSize: 1
        snapMode: Slider.SnapAlways
        value: creativity.value
        padding: 0
        implicitHeight: 20
        onMoved: creativity.valueEdited(value)

        background: Item {
            x: slider.leftPadding
            y: slider.topPadding + (slider.availableHeight - height) / 2
            width: slider.availableWidth
            height: 4
            Rectangle {
                anchors.fill: parent
                radius: 2
                color: Qt.rgba(0, 0, 0, 0.1)
            }
            Rectangle {
                width: slider.handle.x + slider.handle.width / 2 - slider.leftPadding
                height: parent.height
                radius: 2
                color: PanelStyle.purple
            }
        }
        handle: Rectangle {
            x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
            y: slider.topPadding + (slider.availableHeight - height) / 2
            width: 16
            height: 16
            radius: 8
            color: slider.pressed ? "#f2f2f2" : "white"
            border.color: Qt.rgba(0, 0, 0, 0.09)
            border.width: 1
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 0
        Repeater {
            model: 5
            RowLayout {
                required property int index
                Layout.fillWidth: index < 4
                spacing: 0
                Text {
                    text: creativity.labels[index] ?? ""
                    font.pixelSize: 9
                    color: PanelStyle.tertiary
                }
                Item {
                    visible: index < 4
                    Layout.fillWidth: true
                }
            }
        }
    }
}
