import QtQuick
import Dorv

Item {
    id: bar
    property real progress: 0

    implicitHeight: 4
    height: 4

    Rectangle {
        anchors.fill: parent
        radius: 2
        color: Qt.rgba(Theme.systemGray.r, Theme.systemGray.g, Theme.systemGray.b, 0.2)
    }
    Rectangle {
        height: 4
        radius: 2
        width: bar.width * bar.progress
        color: Theme.accent
        Behavior on width { NumberAnimation { duration: 350; easing: Kit.easeInOut } }
    }
}
