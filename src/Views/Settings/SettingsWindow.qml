import QtQuick
import QtQuick.Window
import Dorv

// The settings window "Settings", made by the main window at its first opening: 450 × 400, fixed
// where the desktop keeps it so. A tiling desktop may give it another size (on Wayland it asks
// for no minimum, which the compositor would crop): its tabs then take the width they get, and
// scroll where that is less than they need.
Window {
    id: settings
    objectName: "settings"
    title: "Settings"
    flags: Qt.Dialog
    width: 450
    height: 400
    minimumWidth: Kit.windowMinimum(450)
    minimumHeight: Kit.windowMinimum(400)
    maximumWidth: 450
    maximumHeight: 400
    color: Theme.background
    // Tests give the tabs their own view models; none means the program's shared ones.
    property var makeGeneralModel: null
    property var makeScreenModel: null
    property var makeAccountModel: null

    WindowScroller {
        objectName: "settings.scroller"
        anchors.fill: parent
        minimumContentWidth: pane.item ? pane.item.minimumWidth : 0
        minimumContentHeight: pane.item ? pane.item.minimumHeight : 0

        // Each opening shows the tabs' live state again.
        Loader {
            id: pane
            anchors.fill: parent
            active: settings.visible
            sourceComponent: Component {
                MacSettingsPane {
                    makeGeneralModel: settings.makeGeneralModel
                    makeScreenModel: settings.makeScreenModel
                    makeAccountModel: settings.makeAccountModel
                }
            }
        }
    }
}
