import QtQuick
import Dorv

// "Add to Session", 440 by 560: installed apps and typed websites for a running session.
Rectangle {
    id: root
    property var existingApps: []
    property var existingWebsites: []
    property MacAddToSessionViewModel model: MacAddToSessionViewModel {}
    signal add(var apps, var websites)
    signal dismiss()

    width: 440
    height: 560
    color: Theme.background
}
