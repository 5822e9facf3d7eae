import QtQuick
import Dixo

// Twinkling sparkles over the text area; never takes a click.
Item {
    id: overlay

    enabled: false

    SparkleCanvas {
        objectName: "sparkleCanvas"
        anchors.fill: parent
    }
}
