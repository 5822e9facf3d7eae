import QtQuick
import Qt5Compat.GraphicalEffects
import Dixo

// The dark "Magia" pill with a breathing purple glow.
Item {
    id: orb

    property bool isDisabled: false
    property bool isProcessing: false
    signal action()

    // 0 to 1 and back every 1.5 s, forever, from when the button appears: from the small
    // faint glow to the wide strong one.
    property double shownAt: Date.now()
    readonly property real glowPulse: visible ? PanelStyle.breathing(PanelStyle.now - shownAt, 1500) : 0

    implicitWidth: pill.implicitWidth
    implicitHeight: pill.implicitHeight
    enabled: !isDisabled && !isProcessing
    opacity: isDisabled ? 0.4 : 1.0

    // The two shadows of the breathing glow, cross-faded: a change of opacity is all each
    // frame costs, the glows themselves are drawn once.
    RectangularGlow {
        anchors.fill: pill
        glowRadius: 4
        spread: 0
        cornerRadius: pill.radius + glowRadius
        color: Qt.rgba(0.686, 0.322, 0.871, 0.3)
        opacity: 1 - orb.glowPulse
    }
    RectangularGlow {
        anchors.fill: pill
        glowRadius: 14
        spread: 0
        cornerRadius: pill.radius + glowRadius
        color: Qt.rgba(0.686, 0.322, 0.871, 0.9)
        opacity: orb.glowPulse
    }

    Rectangle {
        id: pill
        implicitWidth: label.implicitWidth + 24
        implicitHeight: label.implicitHeight + 14
        radius: height / 2
        color: Qt.rgba(0.15, 0.15, 0.15, 1.0)

        Row {
            id: label
            anchors.centerIn: parent
            spacing: 4

            ProgressSpinner {
                objectName: "magicProgress"
                visible: orb.isProcessing
                width: 14
                height: 14
                anchors.verticalCenter: parent.verticalCenter
            }
            SymbolIcon {
                visible: !orb.isProcessing
                symbol: "wand.and.stars"
                color: "white"
                width: 14
                height: 14
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: "Magia"
                color: "white"
                font.pixelSize: PanelStyle.callout
                font.weight: Font.DemiBold
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    MouseArea {
        anchors.fill: pill
        cursorShape: Qt.PointingHandCursor
        onClicked: orb.action()
    }
}
