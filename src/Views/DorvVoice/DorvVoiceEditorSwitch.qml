import QtQuick
import Dorv

// A switch row of the voice editor: its title at the left, the switch at the right.
Item {
    id: row
    property string title
    property bool checked
    property alias switchObjectName: toggle.objectName
    signal toggled(bool on)
    implicitHeight: 26
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: row.title
        font.pixelSize: 13
        color: Theme.textPrimary
    }
    KitSwitch {
        id: toggle
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        checked: row.checked
        onToggled: {
            row.toggled(checked)
            checked = Qt.binding(() => row.checked)
        }
    }
}
