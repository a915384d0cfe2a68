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
    // The stock controls and dialogs shown in this window (the file dialog among them) in the theme.
    palette.window: Theme.background
    palette.windowText: Theme.textPrimary
    palette.base: Theme.surface
    palette.alternateBase: Theme.background
    palette.text: Theme.textPrimary
    palette.button: Theme.surface
    palette.buttonText: Theme.textPrimary
    palette.highlight: Theme.accent
    palette.highlightedText: "white"
    palette.placeholderText: Theme.textSecondary
    palette.toolTipBase: Theme.surface
    palette.toolTipText: Theme.textPrimary
    palette.light: "#3a3633"
    palette.midlight: "#2c2926"
    palette.mid: "#221f1c"
    palette.dark: "#100e0c"
    palette.shadow: "black"

    property DorvMacApp app
    property QtObject updater
    // Set by the program once the first frame is up; until then the menu's rows are not made.
    property bool firstFrameShown: false

    menuBar: MenuBar {
        KitMenu {
            id: applicationMenu
            title: "Dorv"

            // The rows of the description's menu model, in its order.
            Instantiator {
                active: window.firstFrameShown
                model: window.app ? window.app.applicationMenuRows : []
                delegate: KitMenuItem {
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
