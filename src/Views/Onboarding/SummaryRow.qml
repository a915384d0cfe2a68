import QtQuick
import Dorv

Row {
    id: row
    property string icon
    property string label
    width: parent ? parent.width : implicitWidth
    spacing: 12

    Item {
        width: 28
        height: 17
        anchors.verticalCenter: parent.verticalCenter
        DorvIcon {
            anchors.centerIn: parent
            name: row.icon
            size: 17
            color: Theme.accent
        }
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, row.width - 40)
        wrapMode: Text.Wrap
        text: row.label
        font: Theme.subheadline
        color: Theme.textPrimary
    }
}
