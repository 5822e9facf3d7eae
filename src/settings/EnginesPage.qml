import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Dixo

// "Motores": which engine transcribes and which improves, with address, model and key each,
// the language hint, automatic improvement and a real test request per engine.
Rectangle {
    id: root

    required property EnginesViewModel engines
    readonly property color secondary: "#6e6e73"

    color: "#f2f2f7"

    component SectionHeader: Label {
        color: root.secondary
        font.pixelSize: 11
        font.capitalization: Font.AllUppercase
        leftPadding: 4
    }

    component Group: Rectangle {
        default property alias content: inner.data
        Layout.fillWidth: true
        implicitHeight: inner.implicitHeight + 16
        radius: 8
        color: "white"
        border.color: "#e0e0e5"
        ColumnLayout {
            id: inner
            anchors.fill: parent
            anchors.margins: 8
            spacing: 6
        }
    }

    // A text setting written when editing ends, never while typing half an address.
    component SettingField: TextField {
        property string value
        signal commit(string text)
        Layout.fillWidth: true
        font.pixelSize: 12
        text: value
        onEditingFinished: commit(text)
    }

    // A masked key field: it writes the key and never shows it back, only whether one is stored.
    component KeyRow: RowLayout {
        id: keyRow
        property bool stored
        property string fieldName
        signal save(string key)
        Layout.fillWidth: true
        TextField {
            id: keyField
            objectName: keyRow.fieldName
            Layout.fillWidth: true
            font.pixelSize: 12
            echoMode: TextInput.Password
            placeholderText: keyRow.stored ? "API key guardada" : "API key"
            onAccepted: saveButton.clicked()
        }
        Button {
            id: saveButton
            objectName: keyRow.fieldName + "Save"
            text: keyField.text === "" && keyRow.stored ? "Borrar" : "Guardar"
            font.pixelSize: 12
            enabled: keyField.text !== "" || keyRow.stored
            onClicked: {
                keyRow.save(keyField.text)
                keyField.text = ""
            }
        }
        Label {
            objectName: keyRow.fieldName + "State"
            text: keyRow.stored ? "guardada" : "sin guardar"
            color: keyRow.stored ? "#248a3d" : root.secondary
            font.pixelSize: 11
        }
    }

    component TestLine: RowLayout {
        id: testLine
        property string result
        property bool failed
        property string buttonName
        signal run()
        Layout.fillWidth: true
        Button {
            objectName: testLine.buttonName
            text: "Probar"
            font.pixelSize: 12
            enabled: !root.engines.testing
            onClicked: testLine.run()
        }
        Label {
            objectName: testLine.buttonName + "Result"
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: testLine.result
            color: testLine.failed ? "#d70015" : "#248a3d"
            font.pixelSize: 11
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: form.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: flick.contentHeight > flick.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

        ColumnLayout {
            id: form
            x: 16
            y: 12
            width: flick.width - 32
            spacing: 4

            SectionHeader { text: "Transcripción" }
            Group {
                ComboBox {
                    objectName: "transcriptionEngine"
                    Layout.fillWidth: true
                    font.pixelSize: 12
                    model: root.engines.transcriptionEngineNames
                    currentIndex: root.engines.transcriptionIndex
                    onActivated: (index) => root.engines.transcriptionIndex = index
                }
                SettingField {
                    objectName: "transcriptionUrl"
                    visible: root.engines.transcriptionHasUrl
                    placeholderText: root.engines.transcriptionUrlHint
                    value: root.engines.transcriptionUrl
                    onCommit: (text) => root.engines.transcriptionUrl = text
                }
                SettingField {
                    objectName: "transcriptionModel"
                    visible: root.engines.transcriptionHasKey
                    placeholderText: "Modelo: " + root.engines.transcriptionModelHint
                    value: root.engines.transcriptionModel
                    onCommit: (text) => root.engines.transcriptionModel = text
                }
                KeyRow {
                    visible: root.engines.transcriptionHasKey
                    fieldName: "transcriptionKey"
                    stored: root.engines.transcriptionKeyStored
                    onSave: (key) => root.engines.saveTranscriptionKey(key)
                }
                SettingField {
                    objectName: "languageField"
                    placeholderText: "Idioma: " + root.engines.languageHint + " (auto: que lo detecte el motor)"
                    value: root.engines.language
                    onCommit: (text) => root.engines.language = text
                }
                TestLine {
                    buttonName: "testTranscription"
                    result: root.engines.transcriptionTest
                    failed: root.engines.transcriptionTestFailed
                    onRun: root.engines.testTranscription()
                }
            }

            SectionHeader { text: "Mejora del texto"; Layout.topMargin: 8 }
            Group {
                ComboBox {
                    objectName: "improvementEngine"
                    Layout.fillWidth: true
                    font.pixelSize: 12
                    model: root.engines.improvementEngineNames
                    currentIndex: root.engines.improvementIndex
                    onActivated: (index) => root.engines.improvementIndex = index
                }
                SettingField {
                    objectName: "improvementUrl"
                    visible: root.engines.improvementHasUrl
                    placeholderText: root.engines.improvementUrlHint
                    value: root.engines.improvementUrl
                    onCommit: (text) => root.engines.improvementUrl = text
                }
                SettingField {
                    objectName: "improvementModel"
                    visible: root.engines.improvementHasUrl
                    placeholderText: "Modelo: " + root.engines.improvementModelHint
                    value: root.engines.improvementModel
                    onCommit: (text) => root.engines.improvementModel = text
                }
                KeyRow {
                    visible: root.engines.improvementHasUrl
                    fieldName: "improvementKey"
                    stored: root.engines.improvementKeyStored
                    onSave: (key) => root.engines.saveImprovementKey(key)
                }
                CheckBox {
                    objectName: "autoImprove"
                    text: "Mejorar automáticamente"
                    font.pixelSize: 12
                    checked: root.engines.autoImprove
                    onToggled: root.engines.autoImprove = checked
                }
                TestLine {
                    buttonName: "testImprovement"
                    result: root.engines.improvementTest
                    failed: root.engines.improvementTestFailed
                    onRun: root.engines.testImprovement()
                }
            }
        }
    }
}
