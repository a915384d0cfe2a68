import QtQuick
import Dorv

// One voice of the grid: its icon, title and tagline on the warm card, outlined in the accent
// while selected. The grid handles the pointer.
Item {
    id: tile
    property string tileId
    property string icon
    property string title
    property string tagline
    property bool isSelected: false
    property bool isCustom: false

    objectName: "dorvVoice.tile." + tileId
    implicitHeight: face.implicitHeight + 28
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.selected: isSelected

    WarmCardModifier { anchors.fill: parent; radius: 16 }
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: "transparent"
        border.width: 1.5
        border.color: tile.isSelected ? Theme.accent : "transparent"
    }
    Column {
        id: face
        x: 8
        y: 14
        width: parent.width - 16
        spacing: 8
        DorvIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: tile.icon
            size: 22
            color: tile.isSelected ? Theme.accent : Theme.textSecondary
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: tile.title
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Theme.textPrimary
            elide: Text.ElideRight
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 10
        }
        Text {
            width: parent.width
            height: 26
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignTop
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            text: tile.tagline
            font: Theme.caption2
            color: Theme.textSecondary
        }
    }
}
