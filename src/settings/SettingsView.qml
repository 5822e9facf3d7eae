import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Dixo

// The settings window's content: the account form, the two permissions and the shortcut,
// as a grouped form that scrolls inside the fixed window.
Rectangle {
    id: root

    required property SettingsViewModel viewModel
    // The dictation controller: its micPermissionGranted and accessibilityGranted.
    property QtObject manager: null

    readonly property color secondary: "#6e6e73"
    readonly property int captionSize: 11

    implicitWidth: 420
    implicitHeight: 280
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

            SectionHeader { text: "Cuenta" }
            Group {
                // Signed in: the address and the sign-out button.
                RowLayout {
                    visible: root.viewModel.isLoggedIn
                    Layout.fillWidth: true
                    Label {
                        objectName: "accountText"
                        // Outside text (the address as typed or stored): shown as written,
                        // never read as markup that could fetch an image.
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                        text: root.viewModel.accountText
                        color: root.secondary
                        font.pixelSize: 13
                    }
                    Button {
                        objectName: "signOutButton"
                        text: "Cerrar sesión"
                        font.pixelSize: 12
                        implicitHeight: 28
                        padding: 5
                        leftPadding: 12
                        rightPadding: 12
                        onClicked: root.viewModel.signOut()
                    }
                }
                Label {
                    objectName: "signedInStatusText"
                    visible: root.viewModel.isLoggedIn && root.viewModel.statusIsError
                    textFormat: Text.PlainText
                    text: root.viewModel.statusMessage
                    color: "#d93025"
                    font.pixelSize: root.captionSize
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
                // Signed out: the form.
                TextField {
                    objectName: "emailField"
                    visible: !root.viewModel.isLoggedIn
                    Layout.fillWidth: true
                    placeholderText: "Email"
                    font.pixelSize: 13
                    // The Basic style's 40-pixel fields leave no room for the rest.
                    implicitHeight: 30
                    topPadding: 5
                    bottomPadding: 5
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    text: root.viewModel.email
                    onTextEdited: root.viewModel.email = text
                }
                TextField {
                    objectName: "passwordField"
                    visible: !root.viewModel.isLoggedIn
                    Layout.fillWidth: true
                    placeholderText: "Contraseña"
                    font.pixelSize: 13
                    // The Basic style's 40-pixel fields leave no room for the rest.
                    implicitHeight: 30
                    topPadding: 5
                    bottomPadding: 5
                    echoMode: TextInput.Password
                    inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                    text: root.viewModel.password
                    onTextEdited: root.viewModel.password = text
                    onAccepted: root.viewModel.submit()
                }
                RowLayout {
                    visible: !root.viewModel.isLoggedIn
                    Layout.fillWidth: true
                    spacing: 8
                    Button {
                        objectName: "mainButton"
                        text: root.viewModel.mainButtonTitle
                        font.pixelSize: 12
                        implicitHeight: 28
                        padding: 5
                        leftPadding: 12
                        rightPadding: 12
                        enabled: root.viewModel.canSubmit
                        onClicked: root.viewModel.submit()
                    }
                    BusyIndicator {
                        objectName: "progress"
                        visible: root.viewModel.isLoading
                        running: visible
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                    }
                    Label {
                        objectName: "statusText"
                        visible: text.length > 0
                        // Outside text too (a service's message).
                        textFormat: Text.PlainText
                        text: root.viewModel.statusMessage
                        color: root.viewModel.statusIsError ? "#d93025" : "#28a745"
                        font.pixelSize: root.captionSize
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Item { Layout.fillWidth: true; visible: !root.viewModel.statusMessage.length }
                }
                Label {
                    objectName: "linkButton"
                    visible: !root.viewModel.isLoggedIn
                    text: root.viewModel.linkButtonTitle
                    color: "#0a66d8"
                    font.pixelSize: root.captionSize
                    font.underline: linkArea.containsMouse
                    MouseArea {
                        id: linkArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.viewModel.toggleMode()
                    }
                }
            }
            Label {
                objectName: "footerText"
                textFormat: Text.PlainText
                text: root.viewModel.footerText
                color: root.secondary
                font.pixelSize: root.captionSize
                leftPadding: 4
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Layout.bottomMargin: 8
            }

            SectionHeader { text: "Permisos" }
            Group {
                PermissionRow {
                    objectName: "micRow"
                    Layout.fillWidth: true
                    title: "Micrófono"
                    granted: root.manager ? root.manager.micPermissionGranted : false
                }
                PermissionRow {
                    objectName: "accessibilityRow"
                    Layout.fillWidth: true
                    title: "Accesibilidad"
                    granted: root.manager ? root.manager.accessibilityGranted : false
                }
            }
            Item { implicitHeight: 8 }

            SectionHeader { text: "Atajo" }
            Group {
                Label {
                    objectName: "shortcutText"
                    textFormat: Text.PlainText
                    text: "Ctrl+Alt+Espacio  — Iniciar / detener dictado"
                    color: root.secondary
                    font.pixelSize: 12
                }
                Label {
                    objectName: "shortcutHint"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    textFormat: Text.PlainText
                    text: root.manager ? root.manager.shortcutHint : ""
                    wrapMode: Text.WordWrap
                    color: root.secondary
                    font.pixelSize: 11
                }
            }
        }
    }
}
