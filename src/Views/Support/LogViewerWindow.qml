import QtQuick
import QtQuick.Window
import Dorv

// The log viewer window "Dorv Logs": 800 × 500 at first, resizable down to 600 × 400 where the
// desktop keeps that minimum. A tiling desktop may make it smaller (on Wayland it asks for no
// minimum, which the compositor would crop): the viewer then scrolls within it.
Window {
    id: window
    objectName: "logs"
    title: "Dorv Logs"
    width: 800
    height: 500
    minimumWidth: Kit.windowMinimum(600)
    minimumHeight: Kit.windowMinimum(400)
    color: Theme.background

    property LogViewerViewModel model

    WindowScroller {
        objectName: "logs.scroller"
        anchors.fill: parent
        minimumContentWidth: viewer.minimumWidth
        minimumContentHeight: viewer.minimumHeight

        LogViewerView {
            id: viewer
            anchors.fill: parent
            model: window.model
        }
    }
}
