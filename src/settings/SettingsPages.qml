import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Dixo

// The settings window: the account page and the engines page, side by side as tabs.
Rectangle {
    id: root

    required property SettingsViewModel viewModel
    required property EnginesViewModel engines
    property QtObject manager: null

    color: "#f2f2f7"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TabBar {
            id: tabs
            objectName: "settingsTabs"
            Layout.fillWidth: true
            TabButton { objectName: "accountTab"; text: "Cuenta"; font.pixelSize: 12 }
            TabButton { objectName: "enginesTab"; text: "Motores"; font.pixelSize: 12 }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex
            SettingsView {
                viewModel: root.viewModel
                manager: root.manager
            }
            EnginesPage {
                engines: root.engines
            }
        }
    }
}
