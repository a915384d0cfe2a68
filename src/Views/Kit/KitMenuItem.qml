import QtQuick
import QtQuick.Controls
import Dorv

// One entry of a kit menu: its icon and title, red for "delete"; the action "divider" is a
// line that takes no click.
MenuItem {
    id: entry
    property string actionName
    property string iconName
    readonly property bool isDivider: entry.actionName === "divider"
    readonly property bool destructive: entry.actionName === "delete"
    readonly property color tint: entry.destructive ? Theme.systemRed : Theme.textPrimary

    enabled: !isDivider
    implicitHeight: isDivider ? 9 : 28
    leftPadding: 10
    rightPadding: 10
    indicator: null
    arrow: null

    contentItem: Item {
        implicitWidth: entry.isDivider ? 0 : row.implicitWidth
        implicitHeight: entry.isDivider ? 1 : row.implicitHeight
        Rectangle {
            visible: entry.isDivider
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            height: 1
            color: Theme.sheetEdge
        }
        Row {
            id: row
            visible: !entry.isDivider
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            DorvIcon {
                visible: entry.iconName.length > 0
                anchors.verticalCenter: parent.verticalCenter
                name: entry.iconName
                size: 14
                color: entry.tint
            }
            Text {
                objectName: "kitMenuItem.title"
                anchors.verticalCenter: parent.verticalCenter
                text: entry.text
                font: Theme.body
                color: entry.tint
            }
        }
    }
    background: Rectangle {
        radius: 5
        color: entry.highlighted && !entry.isDivider ? Theme.accentTint : "transparent"
    }
}
