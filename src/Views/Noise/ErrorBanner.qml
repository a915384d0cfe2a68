import QtQuick
import Dorv

// An error message on a red wash.
Rectangle {
    id: banner
    property string message

    objectName: "errorBanner"
    width: parent ? parent.width : implicitWidth
    implicitWidth: 400
    implicitHeight: Math.max(16, messageText.implicitHeight) + 32
    radius: 8
    color: Qt.rgba(NoiseStyle.red.r, NoiseStyle.red.g, NoiseStyle.red.b, 0.1)

    DorvIcon {
        id: icon
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        name: "exclamationmark.circle.fill"
        size: 16
        color: NoiseStyle.red
    }
    Text {
        id: messageText
        anchors.left: icon.right
        anchors.leftMargin: 8
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        text: banner.message
        wrapMode: Text.Wrap
        font: Theme.body
        color: Theme.textPrimary
    }
}
