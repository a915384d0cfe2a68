import QtQuick
import QtQuick.Window
import Dorv

// The log viewer window "Dorv Logs": 800 × 500 at first, resizable down to 600 × 400.
Window {
    id: window
    objectName: "logs"
    title: "Dorv Logs"
    width: 800
    height: 500
    minimumWidth: 600
    minimumHeight: 400
    color: Theme.background

    property LogViewerViewModel model

    LogViewerView {
        anchors.fill: parent
        model: window.model
    }
}
