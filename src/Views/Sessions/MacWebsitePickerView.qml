import QtQuick
import Dorv

// The schedule form's website picker, 500 by 500.
Rectangle {
    id: root
    property var selectedWebsites: []
    property MacWebsitePickerViewModel model: MacWebsitePickerViewModel {}
    signal selectedWebsitesEdited(var selectedWebsites)
    signal dismiss()

    width: 500
    height: 500
    color: Theme.background
}
