import QtQuick
import QtQuick.Controls
import Dorv

// The kit's context menu in the theme. `entries` are {action, title, icon}: the action
// "divider" draws a line, "delete" is red; a chosen entry reports `triggered` with its action.
Menu {
    id: menu
    property var entries: []
    signal triggered(string action)

    padding: 5
    background: Rectangle {
        implicitWidth: 200
        radius: 8
        color: Theme.surface
        border.width: 1
        border.color: Theme.sheetEdge
    }

    // Not a Repeater: that would sit in the menu as an empty row of its own.
    Instantiator {
        model: menu.entries
        delegate: KitMenuItem {
            required property var modelData
            objectName: "kitMenu." + modelData.action
            actionName: modelData.action
            text: modelData.title || ""
            iconName: modelData.icon || ""
            onTriggered: menu.triggered(modelData.action)
        }
        onObjectAdded: (index, object) => menu.insertItem(index, object)
        onObjectRemoved: (index, object) => menu.removeItem(object)
    }
}
