import QtQuick
import QtQuick.Controls
import Dorv

// The kit's text area: the kit field's colours over several lines.
TextArea {
    id: area
    padding: 8
    font: Theme.body
    color: Theme.textPrimary
    placeholderTextColor: Qt.rgba(1, 1, 1, 0.35)
    selectionColor: Theme.accent
    selectedTextColor: "white"
    selectByMouse: true
    wrapMode: TextEdit.Wrap
    background: Rectangle {
        objectName: "kitTextArea.fill"
        radius: 6
        color: Theme.surface
        border.width: 1
        border.color: area.activeFocus ? Theme.accent : Qt.rgba(1, 1, 1, 0.16)
    }
}
