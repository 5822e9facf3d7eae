import QtQuick
import Dixo

// The dark "Magia" pill with a breathing purple glow.
Item {
    id: orb

    property bool isDisabled: false
    property bool isProcessing: false
    signal action()

    // 0 to 1 and back every 1.5 s from when the button appears: from the small faint glow
    // to the wide strong one. A dimmed button rests on the faint glow, so it moves nothing.
    readonly property bool breathing: visible && !isDisabled
    property double shownAt: 0
    Component.onCompleted: shownAt = PanelClock.now // a value, not a binding to the clock
    readonly property real glowPulse: breathing ? PanelStyle.breathing(PanelClock.now - shownAt, 1500) : 0
    onBreathingChanged: if (breathing) shownAt = PanelClock.now

    ClockDemand { clock: PanelClock; active: orb.breathing }

    implicitWidth: pill.implicitWidth
    implicitHeight: pill.implicitHeight
    enabled: !isDisabled && !isProcessing
    opacity: isDisabled ? 0.4 : 1.0

    // The two shadows of the breathing glow, drawn once each and cross-faded: a change of
    // opacity is all a frame costs.
    component Halo: GlowHalo {
        anchors.centerIn: pill
        width: implicitWidth
        height: implicitHeight
        shapeWidth: pill.width
        shapeHeight: pill.height
        cornerRadius: pill.radius + glowRadius
    }
    Halo {
        objectName: "faintGlow"
        glowRadius: 4
        color: Qt.rgba(0.686, 0.322, 0.871, 0.3)
        opacity: 1 - orb.glowPulse
    }
    Halo {
        objectName: "strongGlow"
        glowRadius: 14
        color: Qt.rgba(0.686, 0.322, 0.871, 0.9)
        opacity: orb.glowPulse
        visible: opacity > 0
    }

    Rectangle {
        id: pill
        implicitWidth: label.implicitWidth + 24
        implicitHeight: label.implicitHeight + 14
        width: implicitWidth
        height: implicitHeight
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
