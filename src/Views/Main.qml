import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Dorv

// The main window "Dorv". The desktop keeps its title bar; the application menu is the
// window's menu bar.
ApplicationWindow {
    id: window
    objectName: "main"
    title: "Dorv"
    width: 1000
    height: 700
    minimumWidth: content.minimumWidth
    minimumHeight: content.minimumHeight + (menuBar ? menuBar.height : 0)
    visible: true
    color: Theme.background

    property DorvMacApp app
    property QtObject updater

    menuBar: MenuBar {
        Menu {
            id: applicationMenu
            title: "Dorv"

            // The rows of the description's menu model, in its order.
            Instantiator {
                model: window.app ? window.app.applicationMenuRows : []
                delegate: MenuItem {
                    required property var modelData
                    text: modelData.title
                    visible: modelData.title !== ""
                    height: visible ? implicitHeight : 0
                    enabled: modelData.action !== "checkForUpdates"
                             || (window.updater !== null && window.updater.canCheckForUpdates)
                    onTriggered: window.app.performApplicationMenuAction(modelData.action)
                }
                onObjectAdded: (index, object) => applicationMenu.insertItem(index, object)
                onObjectRemoved: (index, object) => applicationMenu.removeItem(object)
            }
        }
    }

    Shortcut {
        sequence: "Ctrl+,"
        onActivated: window.app.performApplicationMenuAction("settings")
    }

    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: window.app.performApplicationMenuAction("quit")
    }

    RootContent {
        id: content
        anchors.fill: parent
        app: window.app
    }

    Window {
        id: settings
        objectName: "settings"
        title: "Settings"
        flags: Qt.Dialog
        width: 450
        height: 400
        minimumWidth: 450
        minimumHeight: 400
        maximumWidth: 450
        maximumHeight: 400
        color: Theme.background

        // Each opening shows the tabs' live state again.
        Loader {
            anchors.fill: parent
            active: settings.visible
            sourceComponent: Component {
                MacSettingsPane {}
            }
        }
    }

    Connections {
        target: window.app
        function onSettingsRequested() {
            settings.show()
            settings.raise()
            settings.requestActivate()
        }
    }
}
