import QtQuick
import QtQuick.Controls
import Dorv

// A row's route controls: the volume (symbol, slider, percentage) and the device menu.
Row {
    id: controls
    property var row
    property var screen
    property var devices: []
    spacing: 12
    enabled: !screen.isVoiceActive

    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        DorvIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: controls.row.volumeIcon
            size: 11
            color: Theme.textSecondary
        }
        KitSlider {
            id: slider
            objectName: "dorvOutput.volume." + controls.row.key
            anchors.verticalCenter: parent.verticalCenter
            width: 88
            from: 0
            to: 1
            value: controls.row.volume
            onMoved: controls.screen.setVolume(controls.row.key, value)
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: 34
            horizontalAlignment: Text.AlignRight
            text: controls.row.percent
            font: Theme.caption
            color: controls.row.percentIsFull ? Theme.textSecondary : Theme.textPrimary
        }
    }

    Item {
        id: menuButton
        objectName: "dorvOutput.device." + controls.row.key
        anchors.verticalCenter: parent.verticalCenter
        width: 170
        height: 24
        Text {
            anchors.left: parent.left
            anchors.right: chevron.left
            anchors.verticalCenter: parent.verticalCenter
            text: controls.row.deviceLabel
            font.pixelSize: 12
            elide: Text.ElideRight
            color: controls.row.deviceIsSet ? Theme.textPrimary : Theme.textSecondary
        }
        DorvIcon {
            id: chevron
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.right"
            rotation: 90
            size: 10
            color: Theme.textSecondary
        }
        TapHandler {
            onTapped: menu.popup(menuButton, 0, menuButton.height)
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor }

        KitMenu {
            id: menu
            objectName: "dorvOutput.deviceMenu." + controls.row.key
            KitMenuItem {
                objectName: "dorvOutput.deviceItem.No Redirect"
                text: "No Redirect"
                onTriggered: controls.screen.setDevice(controls.row.key, "")
            }
            KitMenuItem { actionName: "divider" }
            Instantiator {
                model: controls.devices
                delegate: KitMenuItem {
                    required property var modelData
                    objectName: "dorvOutput.deviceItem." + modelData.name
                    text: modelData.name
                    onTriggered: controls.screen.setDevice(controls.row.key, modelData.uid)
                }
                onObjectAdded: (index, object) => menu.insertItem(index + 2, object)
                onObjectRemoved: (index, object) => menu.removeItem(object)
            }
        }
    }
}
