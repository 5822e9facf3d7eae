import QtQuick
import Dixo

// Bar graph of the recent microphone levels, oldest first.
Row {
    id: waveform

    property var levels: []
    property bool isActive: false

    // The levels as drawn: taken over on the panel clock's ticks, so levels arriving faster
    // than it ticks cost one update a frame, not one each.
    property var shownLevels: []
    property bool levelsPending: false
    // Notifies only when the number of levels changes, not on every new level.
    readonly property int barCount: shownLevels.length

    Component.onCompleted: shownLevels = levels
    onLevelsChanged: {
        levelsPending = true
        // A tick to take them over, and the ones that ease the bars to their new heights.
        PanelClock.holdFor(120)
    }
    Connections {
        target: PanelClock
        function onTicked() {
            if (!waveform.levelsPending)
                return
            waveform.levelsPending = false
            waveform.shownLevels = waveform.levels
        }
    }

    spacing: 2

    Repeater {
        // A count, not the list: bars keep their identity (their position) across updates,
        // so only bars whose level changed animate.
        model: waveform.barCount

        Rectangle {
            required property int index
            readonly property real level: waveform.shownLevels[index] ?? 0

            // A new level eases to its height over 0.08 s, stepped by the panel's clock.
            readonly property real target: Math.max(level * 56, 4)
            // One value, replaced whole, so a change never shows half-applied.
            property var motion: ({ from: 4, to: 4, at: 0 })

            function heightAt(now) {
                const t = Math.min(1, Math.max(0, (now - motion.at) / 80))
                return motion.from + (motion.to - motion.from) * (1 - (1 - t) * (1 - t)) // ease-out
            }

            Component.onCompleted: motion = { from: target, to: target, at: 0 }
            // Starts from what is on screen, on the clock's last tick.
            onTargetChanged: motion = { from: heightAt(PanelClock.now), to: target, at: PanelClock.now }

            anchors.verticalCenter: parent.verticalCenter
            width: 4
            height: heightAt(PanelClock.now)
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
        }
    }
}
