pragma Singleton
import QtQuick

// The panel's named colours and text styles, in one place.
QtObject {
    id: style

    readonly property color windowBackground: "#ececec"
    readonly property color primary: Qt.rgba(0, 0, 0, 0.85)
    readonly property color secondary: Qt.rgba(0, 0, 0, 0.5)
    readonly property color tertiary: Qt.rgba(0, 0, 0, 0.26)
    readonly property color separator: Qt.rgba(0, 0, 0, 0.1)
    readonly property color accent: "#007aff"
    readonly property color purple: "#af52de"
    readonly property color red: "#ff3b30"
    readonly property color teal: "#30b0c7"
    readonly property color cyan: "#32ade6"
    readonly property color gray: "#8e8e93"

    // Text styles, in pixels.
    readonly property int body: 13
    readonly property int callout: 12
    readonly property int caption: 10
    readonly property int caption2: 10

    // The ease-in-out curve, for animations computed from the clock.
    function easeInOut(x) {
        return x < 0.5 ? 2 * x * x : 1 - Math.pow(-2 * x + 2, 2) / 2
    }
    // 0 to 1 over `duration` ms, back to 0 over the next `duration`, forever, eased.
    function breathing(elapsed, duration) {
        const phase = (Math.max(0, elapsed) % (2 * duration)) / duration
        return easeInOut(phase <= 1 ? phase : 2 - phase)
    }
}
