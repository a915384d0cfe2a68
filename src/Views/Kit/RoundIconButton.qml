import QtQuick
import Dorv

PressableStyle {
    id: button
    property string systemName
    property color tint: Theme.textPrimary
    property real size: 36

    pressScale: 0.92

    Rectangle {
        anchors.fill: parent
        implicitWidth: button.size
        implicitHeight: button.size
        radius: width / 2
        color: Qt.rgba(1, 1, 1, 0.08)
        border.width: 1
        border.color: Theme.cardStroke
        DorvIcon {
            anchors.centerIn: parent
            name: button.systemName
            size: button.size * 0.42
            color: button.tint
        }
    }
}
