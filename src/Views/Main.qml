import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Dorv

// The main window "Dorv". The desktop keeps its title bar; the application menu sits in a bar
// at the window's top.
ApplicationWindow {
    id: window
    objectName: "main"
    title: "Dorv"
    width: 1000
    height: 700
    minimumWidth: Kit.windowMinimum(content.minimumWidth)
    minimumHeight: Kit.windowMinimum(content.minimumHeight + (menuBar ? menuBar.height : 0))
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

    // The application menu, made at its first opening: a start neither makes nor loads it.
    property QtObject applicationMenu: null

    // The application menu under its title. The title is lit only while the menu is open.
    menuBar: Rectangle {
        objectName: "applicationMenuBar"
        implicitHeight: 30
        color: Theme.surface

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            // The edge laid over the bar, as one opaque colour: the same pixels, drawn with the bar.
            color: Qt.tint(Theme.surface, Theme.sheetEdge)
        }

        Rectangle {
            id: applicationMenuTitle
            objectName: "applicationMenuTitle"
            readonly property bool highlighted: window.applicationMenu !== null && window.applicationMenu.visible
            x: 4
            anchors.verticalCenter: parent.verticalCenter
            width: applicationMenuText.implicitWidth + 20
            height: parent.height - 6
            radius: 5
            color: highlighted ? Theme.accentTint : titleHover.hovered ? Qt.rgba(1, 1, 1, 0.06) : "transparent"

            Text {
                id: applicationMenuText
                anchors.centerIn: parent
                text: "Dorv"
                font: Theme.body
                color: Theme.textPrimary
            }
            HoverHandler { id: titleHover }
            TapHandler {
                onTapped: {
                    if (!window.applicationMenu)
                        window.applicationMenu = Qt.createComponent(Qt.resolvedUrl("ApplicationMenu.qml"))
                            .createObject(applicationMenuTitle, {parent: applicationMenuTitle, host: window});
                    if (window.applicationMenu.visible)
                        window.applicationMenu.close();
                    else
                        window.applicationMenu.popup(applicationMenuTitle, 0, applicationMenuTitle.height + 3);
                }
            }
        }
    }

    function runMenuAction(action) {
        window.app.performApplicationMenuAction(action);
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
        // The window maps with the main view's sidebar; its screen follows the first frame.
        started: window.firstFrameShown
    }

    // The settings window, made at its first opening: a start neither makes nor loads it.
    property Window settings: null

    Connections {
        target: window.app
        function onSettingsRequested() {
            if (!window.settings)
                window.settings = Qt.createComponent(Qt.resolvedUrl("SettingsWindow.qml"))
                    .createObject(window, {transientParent: window})
            window.settings.show()
            window.settings.raise()
            window.settings.requestActivate()
        }
    }
}
