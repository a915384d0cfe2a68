import QtQuick
import Dorv

// The schedule form's app picker, 500 by 600.
Rectangle {
    id: root
    property var selectedApps: []
    property MacAppPickerViewModel model: MacAppPickerViewModel {}
    signal selectedAppsEdited(var selectedApps)
    signal dismiss()

    width: 500
    height: 600
    color: Theme.background
}
