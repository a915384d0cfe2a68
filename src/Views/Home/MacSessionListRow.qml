import QtQuick
import QtQuick.Controls
import Dorv

// One schedule of the list, drawn from the row data the home screen computes: its trigger's
// icon, name and detail line, the play button and the enable switch, and its context menu.
Item {
    id: row
    property var entry: ({})
    signal toggled(bool isEnabled)
    signal play()
    signal edit()
    signal remove()

    width: parent ? parent.width : implicitWidth
    implicitWidth: 560
    implicitHeight: Math.max(44, content.implicitHeight) + 28

    WarmCardModifier {
        anchors.fill: parent
        radius: 16
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: mouse => {
            if (mouse.button === Qt.RightButton) {
                if (menu.count > 0)
                    menu.popup();
            } else if (!row.entry.isDefault) {
                row.edit();
            }
        }
    }

    Row {
        id: content
        x: 14
        width: parent.width - 28
        anchors.verticalCenter: parent.verticalCenter
        spacing: 14

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            radius: 12
            color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.16)
            Accessible.ignored: true
            DorvIcon {
                objectName: "sessionRow.icon"
                anchors.centerIn: parent
                name: row.entry.iconName || "calendar"
                size: 18
                color: Theme.accent
            }
        }

        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: content.width - 40 - content.spacing * 2 - trailing.width
            spacing: 3
            Text {
                objectName: row.entry.rowIdentifier || ""
                width: parent.width
                text: row.entry.name || ""
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: Theme.textPrimary
                elide: Text.ElideRight
            }
            Row {
                spacing: 4
                Text {
                    objectName: "sessionRow.detail"
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.entry.detailText || ""
                    font: Theme.caption
                    color: Theme.textSecondary
                }
                DorvIcon {
                    visible: !!row.entry.showsRepeat
                    anchors.verticalCenter: parent.verticalCenter
                    name: "repeat"
                    size: 11
                    color: Theme.textSecondary
                }
                DorvIcon {
                    visible: !!row.entry.showsPhone
                    anchors.verticalCenter: parent.verticalCenter
                    name: "iphone"
                    size: 11
                    color: Theme.textSecondary
                    Accessible.name: "Dorvs on iPhone"
                }
            }
        }

        Row {
            id: trailing
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8

            PressableStyle {
                visible: !!row.entry.canStartNow
                anchors.verticalCenter: parent.verticalCenter
                pressScale: 0.88
                Accessible.name: row.entry.playAccessibleName || ""
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: row.entry.playHelp || ""
                onClicked: row.play()
                Item {
                    implicitWidth: 32
                    implicitHeight: 32
                    DorvIcon {
                        anchors.centerIn: parent
                        name: "play.fill"
                        size: 19
                        color: Theme.accent
                    }
                }
                PointingHandCursor {}
            }

            KitSwitch {
                objectName: "sessionRow.switch"
                visible: !!row.entry.showsSwitch
                anchors.verticalCenter: parent.verticalCenter
                checked: !!row.entry.isEnabled
                // The value the user chose.
                onToggled: row.toggled(checked)
            }
        }
    }

    KitMenu {
        id: menu
        objectName: "sessionRow.menu"
        entries: row.entry.menu || []
        onTriggered: action => {
            if (action === "play") row.play();
            else if (action === "edit") row.edit();
            else if (action === "delete") row.remove();
        }
    }
}
