import QtQuick
import QtQuick.Controls
import Dorv

// The settings window's content. Its sections come with the settings screens; for now it
// offers the update check.
Item {
    id: pane
    property QtObject updater

    implicitWidth: 560
    implicitHeight: 360

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Column {
        anchors.centerIn: parent
        spacing: 16

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Settings"
            color: Theme.textPrimary
            font.pixelSize: 22
            font.weight: Font.DemiBold
        }

        CheckForUpdatesView {
            anchors.horizontalCenter: parent.horizontalCenter
            updater: pane.updater
        }
    }
}
