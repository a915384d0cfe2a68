import QtQuick
import QtQuick.Controls
import Dorv

// The voice tiles in three columns and the new-voice tile last. One pointer area over the
// grid selects, drags (the dragged tile moves into each tile the pointer enters) and opens a
// custom voice's menu; a drag ends wherever the button is released.
Item {
    id: grid
    property DorvVoiceSettingsViewModel model
    readonly property real tileWidth: (width - 20) / 3
    property string pressedId: ""
    property bool pressedNew: false
    property point pressPoint

    implicitHeight: tiles.implicitHeight

    Grid {
        id: tiles
        width: parent.width
        columns: 3
        columnSpacing: 10
        rowSpacing: 10
        Repeater {
            model: grid.model.tiles
            VoiceTile {
                required property var modelData
                width: grid.tileWidth
                tileId: modelData.id
                icon: modelData.icon
                title: modelData.title
                tagline: modelData.tagline
                isSelected: modelData.isSelected
                isCustom: modelData.isCustom
                opacity: modelData.isDragged ? 0.35 : 1
            }
        }
        NewVoiceTile {
            objectName: "dorvVoice.newVoiceTile"
            width: grid.tileWidth
        }
    }

    function itemAt(x, y) {
        const child = tiles.childAt(x, y)
        return child
    }

    MouseArea {
        anchors.fill: tiles
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        hoverEnabled: true
        cursorShape: grid.itemAt(mouseX, mouseY) ? Qt.PointingHandCursor : Qt.ArrowCursor
        onPressed: mouse => {
            const item = grid.itemAt(mouse.x, mouse.y)
            grid.pressedId = item && item.tileId !== undefined ? item.tileId : ""
            grid.pressedNew = item !== null && item.tileId === undefined
            grid.pressPoint = Qt.point(mouse.x, mouse.y)
            if (mouse.button === Qt.RightButton && item && item.isCustom) {
                menu.voiceId = item.tileId
                menu.popup()
            }
        }
        onPositionChanged: mouse => {
            if (!pressed || (mouse.buttons & Qt.LeftButton) === 0 || grid.pressedId === "")
                return
            if (grid.model.draggingTileId === "") {
                if (Math.abs(mouse.x - grid.pressPoint.x) + Math.abs(mouse.y - grid.pressPoint.y) < 6)
                    return
                grid.model.beginDrag(grid.pressedId)
            }
            const item = grid.itemAt(mouse.x, mouse.y)
            if (item && item.tileId !== undefined)
                grid.model.dragEntered(item.tileId)
        }
        onReleased: mouse => {
            if (mouse.button !== Qt.LeftButton)
                return
            if (grid.model.draggingTileId !== "") {
                grid.model.endDrag()
                return
            }
            const item = grid.itemAt(mouse.x, mouse.y)
            if (!item)
                return
            if (item.tileId === undefined) {
                if (grid.pressedNew)
                    grid.model.newVoice()
            } else if (item.tileId === grid.pressedId) {
                grid.model.selectTile(item.tileId)
            }
        }
        onCanceled: grid.model.endDrag()
    }

    KitMenu {
        id: menu
        objectName: "dorvVoice.tileMenu"
        property string voiceId: ""
        KitMenuItem {
            objectName: "dorvVoice.menuEdit"
            actionName: "edit"
            text: "Edit"
            iconName: "pencil"
            onTriggered: grid.model.editVoice(menu.voiceId)
        }
        KitMenuItem {
            objectName: "dorvVoice.menuDelete"
            actionName: "delete"
            text: "Delete"
            iconName: "trash"
            onTriggered: grid.model.requestDelete(menu.voiceId)
        }
    }
}
