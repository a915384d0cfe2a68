import QtQuick
import Dorv

// Says that a feature cannot work on this desktop, and why. Hidden when there is nothing to say.
Item {
    id: note
    property string text

    visible: text.length > 0
    width: parent ? parent.width : implicitWidth
    implicitWidth: 400
    implicitHeight: visible ? stack.implicitHeight + 28 : 0

    Rectangle {
        anchors.fill: parent
        radius: 20
        color: Theme.accentTint
        border.width: 1
        border.color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.3)
    }

    Row {
        id: stack
        x: 14
        y: 14
        width: note.width - 28
        spacing: 8
        DorvIcon {
            name: "exclamationmark.triangle.fill"
            size: 20
            color: Theme.accent
        }
        Column {
            width: parent.width - 28
            spacing: 4
            Text {
                objectName: "sessionLimitNote.title"
                text: "Not available on this desktop"
                font: Theme.headline
                color: Theme.textPrimary
            }
            Text {
                objectName: "sessionLimitNote.text"
                width: parent.width
                text: note.text
                wrapMode: Text.Wrap
                font: Theme.caption
                color: Theme.textSecondary
            }
        }
    }
}
