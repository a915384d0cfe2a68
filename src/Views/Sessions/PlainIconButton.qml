import QtQuick
import Dorv

// A borderless button showing one symbol; the pointing hand while hovered.
PressableStyle {
    id: button
    property string systemName
    property real iconSize: 16
    property color tint: Theme.accent

    pressScale: 0.9
    implicitWidth: Math.max(iconSize, 20)
    implicitHeight: Math.max(iconSize, 20)

    Item {
        anchors.fill: parent
        DorvIcon {
            anchors.centerIn: parent
            name: button.systemName
            size: button.iconSize
            color: button.tint
        }
    }

    PointingHandCursor {}
}
