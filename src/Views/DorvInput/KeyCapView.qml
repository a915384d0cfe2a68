import QtQuick
import Dorv

// A drawn key of the unlock diagram: the label on a softly outlined, shadowed key cap.
Item {
    id: cap
    property string label

    implicitWidth: 60
    implicitHeight: 40

    Rectangle {
        x: 0
        y: 1
        width: cap.width
        height: cap.height
        radius: 6
        color: Qt.rgba(0, 0, 0, 0.1)
    }
    Rectangle {
        anchors.fill: parent
        radius: 6
        color: Qt.rgba(1, 1, 1, 0.08)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.15)
    }
    Text {
        anchors.centerIn: parent
        text: cap.label
        font.pixelSize: 12
        font.weight: Font.Medium
        color: Theme.textPrimary
    }
}
