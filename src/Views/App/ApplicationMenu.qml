import QtQuick
import QtQuick.Controls
import Dorv

// The main window's application menu, made at its first opening. A chosen row runs once the
// menu has closed, so no dialog or window opens behind it and the click never reaches the
// window under the row.
KitMenu {
    id: applicationMenu
    objectName: "applicationMenu"
    // The main window: its description, updater and `runMenuAction`.
    property Window host
    property string chosenAction: ""
    // A press on the title is the title's own: it closes the menu on release.
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
    onAboutToShow: chosenAction = ""
    onClosed: {
        const action = chosenAction;
        chosenAction = "";
        if (action !== "")
            Qt.callLater(host.runMenuAction, action);
    }

    // The rows of the description's menu model, in its order.
    Instantiator {
        active: applicationMenu.host !== null && applicationMenu.host.firstFrameShown
        model: applicationMenu.host && applicationMenu.host.app ? applicationMenu.host.app.applicationMenuRows : []
        delegate: KitMenuItem {
            required property var modelData
            text: modelData.title
            visible: modelData.title !== ""
            height: visible ? implicitHeight : 0
            enabled: modelData.action !== "checkForUpdates"
                     || (applicationMenu.host.updater !== null && applicationMenu.host.updater.canCheckForUpdates)
            onTriggered: applicationMenu.chosenAction = modelData.action
        }
        onObjectAdded: (index, object) => applicationMenu.insertItem(index, object)
        onObjectRemoved: (index, object) => applicationMenu.removeItem(object)
    }
}
