import QtQuick
import Dorv

// "Add Apps & Websites": this Mac's dorved apps and websites, at least 900 by 600.
Rectangle {
    id: root
    property AddAppsAndSitesViewModel model: AddAppsAndSitesViewModel {}
    signal dismiss()

    implicitWidth: 900
    implicitHeight: 600
    color: Theme.background
}
