import QtQuick
import Dorv

PressableStyle {
    pressScale: 0.9
    Accessible.name: qsTr("Back")

    Rectangle {
        anchors.fill: parent
        implicitWidth: 36
        implicitHeight: 36
        radius: 18
        color: Qt.rgba(1, 1, 1, 0.12)
        DorvIcon {
            anchors.centerIn: parent
            name: "chevron.left"
            size: 16
            color: "white"
        }
    }
}
