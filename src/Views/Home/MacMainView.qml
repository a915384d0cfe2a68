import QtQuick
import Dorv

// Stands in for the main view until the home screen lands.
Item {
    readonly property int minimumWidth: 900
    readonly property int minimumHeight: 600
    implicitWidth: 900
    implicitHeight: 600

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Text {
        anchors.centerIn: parent
        text: "Dorv"
        color: Theme.textPrimary
        font.pixelSize: 32
    }
}
