import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Dixo

// The history window: a search field, the dictations newest first, and their actions.
Rectangle {
    id: root
    required property HistoryViewModel viewModel
    color: "#f5f5f7"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            TextField {
                objectName: "searchField"
                Layout.fillWidth: true
                placeholderText: "Buscar en el historial"
                // A search over a long history runs once typing pauses, not per key.
                onTextChanged: searchPause.restart()
                Timer {
                    id: searchPause
                    interval: 250
                    onTriggered: root.viewModel.search = parent.text
                }
            }
            Button {
                objectName: "deleteAllButton"
                text: "Borrar todo"
                enabled: root.viewModel.entries.length > 0
                onClicked: confirmAll.open()
            }
        }

        Text {
            objectName: "summaryText"
            visible: text !== ""
            Layout.fillWidth: true
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            text: root.viewModel.summary
            color: root.viewModel.problem !== "" ? "#c0392b" : "#6e6e73"
        }

        ListView {
            id: list
            objectName: "entryList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 6
            model: root.viewModel.entries
            ScrollBar.vertical: ScrollBar {}
            delegate: Rectangle {
                required property var modelData
                required property int index
                width: list.width - 12
                implicitHeight: column.implicitHeight + 16
                radius: 8
                color: "white"
                border.color: "#e0e0e4"

                ColumnLayout {
                    id: column
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 8
                    spacing: 4
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            textFormat: Text.PlainText
                            text: modelData.when
                            font.bold: true
                            color: "#1d1d1f"
                        }
                        Text {
                            Layout.fillWidth: true
                            textFormat: Text.PlainText
                            text: modelData.details
                            color: "#6e6e73"
                            elide: Text.ElideRight
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        text: modelData.text
                        wrapMode: Text.Wrap
                        maximumLineCount: 6
                        elide: Text.ElideRight
                        color: "#1d1d1f"
                    }
                    RowLayout {
                        spacing: 6
                        Button { text: "Copiar"; onClicked: root.viewModel.copy(index) }
                        Button { text: "Insertar de nuevo"; onClicked: root.viewModel.insertAgain(index) }
                        Button { text: "Borrar"; onClicked: root.viewModel.remove(index) }
                    }
                }
            }
        }
    }

    Dialog {
        id: confirmAll
        anchors.centerIn: parent
        modal: true
        title: "¿Borrar todo el historial?"
        standardButtons: Dialog.Yes | Dialog.No
        onAccepted: root.viewModel.removeAll()
    }
}
