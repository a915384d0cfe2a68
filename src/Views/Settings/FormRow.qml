import QtQuick
import Dorv

// A labelled form row: the label at the left, the value or control at the right end.
Item {
    id: row
    property string label
    default property alias value: slot.data

    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(labelText.implicitHeight, slot.childrenRect.height, 22)

    Text {
        id: labelText
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        text: row.label
        font: Theme.body
        color: Theme.textPrimary
    }
    Item {
        id: slot
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: childrenRect.width
        height: childrenRect.height
    }
}
