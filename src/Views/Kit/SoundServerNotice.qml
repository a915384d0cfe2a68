import QtQuick
import Dorv

// Says that the sound server is away, on the screens whose features need it. Hidden while it
// answers.
Item {
    id: notice
    property string text

    objectName: "soundServerNotice"
    visible: text.length > 0
    width: parent ? parent.width : implicitWidth
    implicitWidth: 400
    implicitHeight: visible ? line.implicitHeight + 28 : 0

    Rectangle {
        anchors.fill: parent
        radius: 20
        color: Theme.accentTint
        border.width: 1
        border.color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.3)
    }

    Row {
        id: line
        x: 14
        y: 14
        width: notice.width - 28
        spacing: 8
        DorvIcon {
            name: "exclamationmark.triangle.fill"
            size: 20
            color: Theme.accent
        }
        Text {
            objectName: "soundServerNotice.text"
            width: parent.width - 28
            anchors.verticalCenter: parent.verticalCenter
            text: notice.text
            wrapMode: Text.Wrap
            font: Theme.headline
            color: Theme.textPrimary
        }
    }
}
