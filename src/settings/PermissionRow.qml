import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Dixo

// One permission: its name, and a green check mark or a red cross.
RowLayout {
    id: row

    property string title
    property bool granted: false
    readonly property string symbol: granted ? "checkmark.circle.fill" : "xmark.circle"

    spacing: 8

    Label {
        textFormat: Text.PlainText
        text: row.title
        color: "#1d1d1f"
        font.pixelSize: 13
    }
    Item { Layout.fillWidth: true }
    SymbolIcon {
        objectName: "permissionIcon"
        symbol: row.symbol
        color: row.granted ? "#28a745" : "#d93025"
        Layout.preferredWidth: 16
        Layout.preferredHeight: 16
    }
}
