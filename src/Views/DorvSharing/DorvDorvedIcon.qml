import QtQuick
import Dorv

// The blocked-state icon of screen-share masking: a rounded square outline crossed by a bar.
Item {
    id: icon
    property real size: 48
    property color color: Theme.textSecondary
    width: size
    height: size

    Rectangle {
        anchors.fill: parent
        radius: 0.22 * icon.size
        color: "transparent"
        border.width: 0.06 * icon.size
        border.color: icon.color
    }
    Rectangle {
        anchors.centerIn: parent
        width: 0.08 * icon.size
        height: 0.75 * icon.size
        color: icon.color
        rotation: 45
    }
}
