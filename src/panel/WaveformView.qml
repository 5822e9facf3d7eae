import QtQuick

// Bar graph of the recent microphone levels, oldest first.
Row {
    id: waveform

    property var levels: []
    property bool isActive: false

    spacing: 2

    Repeater {
        // A count, not the list: bars keep their identity (their position) across updates,
        // so only bars whose level changed animate.
        model: waveform.levels.length

        Rectangle {
            required property int index
            readonly property real level: waveform.levels[index] ?? 0

            anchors.verticalCenter: parent.verticalCenter
            width: 4
            height: Math.max(level * 56, 4)
            radius: 2
            color: waveform.isActive ? "transparent" : Qt.rgba(0.557, 0.557, 0.576, 0.25)

            Rectangle {
                anchors.fill: parent
                radius: 2
                visible: waveform.isActive
                // Teal at the bottom to cyan at the top.
                gradient: Gradient {
                    GradientStop { position: 0.0; color: PanelStyle.cyan }
                    GradientStop { position: 1.0; color: PanelStyle.teal }
                }
            }

            Behavior on height {
                NumberAnimation { duration: 80; easing.type: Easing.OutQuad }
            }
        }
    }
}
