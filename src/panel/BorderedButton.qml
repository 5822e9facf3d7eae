import QtQuick
import QtQuick.Controls.Basic

// A small bordered push button: light face, hairline border, content given by the user.
Button {
    id: button

    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.NoFocus

    background: Rectangle {
        implicitHeight: 20
        radius: 5
        color: button.down ? "#e2e2e2" : "white"
        // A whole pixel at half the strength of a hairline: the same under every renderer
        // (the software one draws no half-pixel border).
        border.color: Qt.rgba(0, 0, 0, 0.08)
        border.width: 1
        opacity: button.enabled ? 1.0 : 0.6

        Rectangle {
            z: -1
            anchors.fill: parent
            anchors.topMargin: 0.5
            anchors.bottomMargin: -0.5
            radius: parent.radius
            color: Qt.rgba(0, 0, 0, 0.06)
        }
    }
}
