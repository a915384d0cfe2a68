import QtQuick
import QtQuick.Controls
import Dorv

// A small modal alert (the kit's stand-in for the platform's alert sheet): a title, a message and the cancel and confirm buttons.
Popup {
    id: alert
    property string title
    property string message
    property string cancelTitle: ""
    property string confirmTitle: "OK"
    property bool destructive: false
    // False when `visible` is bound to a model flag that the buttons' handlers clear.
    property bool closesItself: true
    signal confirmed()
    signal cancelled()

    parent: Overlay.overlay
    modal: true
    closePolicy: Popup.CloseOnEscape
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    width: 300
    padding: 20

    background: Rectangle {
        radius: 12
        color: Theme.surface
        border.width: 1
        border.color: Theme.cardStroke
    }

    contentItem: Column {
        spacing: 12

        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: alert.title
            font: Theme.headline
            color: Theme.textPrimary
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: alert.message
            font: Theme.body
            color: Theme.textSecondary
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10
            KitButton {
                visible: alert.cancelTitle.length > 0
                text: alert.cancelTitle
                onClicked: {
                    if (alert.closesItself)
                        alert.close()
                    alert.cancelled()
                }
            }
            KitButton {
                kind: "prominent"
                tint: alert.destructive ? Theme.systemRed : Theme.accent
                text: alert.confirmTitle
                onClicked: {
                    if (alert.closesItself)
                        alert.close()
                    alert.confirmed()
                }
            }
        }
    }
}
