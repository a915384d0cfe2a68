import QtQuick
import QtQuick.Controls
import Dorv

// A text field in the rounded-border look.
TextField {
    id: field
    implicitHeight: 28
    leftPadding: 8
    rightPadding: 8
    font: Theme.body
    color: Theme.textPrimary
    placeholderTextColor: Qt.rgba(1, 1, 1, 0.35)
    selectionColor: Theme.accent
    selectedTextColor: "white"
    verticalAlignment: TextInput.AlignVCenter
    background: Rectangle {
        radius: 6
        color: Theme.surface
        border.width: 1
        border.color: field.activeFocus ? Theme.accent : Qt.rgba(1, 1, 1, 0.16)
    }
}
