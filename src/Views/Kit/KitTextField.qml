import QtQuick
import QtQuick.Controls
import Dorv

// The kit's text field: light text on a dark rounded fill, the accent edge while it has focus.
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
    selectByMouse: true
    verticalAlignment: TextInput.AlignVCenter
    background: Rectangle {
        objectName: "kitTextField.fill"
        radius: 6
        color: Theme.surface
        border.width: 1
        border.color: field.activeFocus ? Theme.accent : Qt.rgba(1, 1, 1, 0.16)
    }
}
