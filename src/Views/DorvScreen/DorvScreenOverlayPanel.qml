import QtQuick
import QtQuick.Window
import Dorv

// One break panel: a frameless window over one whole screen, above every other window. Its
// controller takes every key the window gets.
Window {
    id: panel
    property DorvScreenOverlayModel model
    color: "transparent"
    flags: Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.X11BypassWindowManagerHint

    DorvScreenOverlayView {
        id: content
        anchors.fill: parent
        model: panel.model
    }
}
