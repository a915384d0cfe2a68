import QtQuick
import QtQuick.Window
import Dorv

// The settings window "Settings", made by the main window at its first opening.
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
