import QtQuick
import Dorv

// A single warning line with one action, its button at the trailing edge.
Item {
    id: hint
    property string text
    property string actionTitle
    property var action: null

    width: parent ? parent.width : implicitWidth
    implicitWidth: 400
    implicitHeight: Math.max(button.implicitHeight, label.implicitHeight) + 16

    DorvIcon {
        id: icon
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        name: "exclamationmark.triangle.fill"
        size: 14
        color: Theme.systemOrange
    }
    Text {
        id: label
        anchors.left: icon.right
        anchors.leftMargin: 8
        anchors.right: button.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: hint.text
        wrapMode: Text.Wrap
        font: Theme.caption
        color: Theme.textSecondary
    }
    KitButton {
        id: button
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        small: true
        text: hint.actionTitle
        onClicked: if (typeof hint.action === "function") hint.action()
    }
}
