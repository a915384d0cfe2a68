import QtQuick
import QtQuick.Controls
import Dorv

// An alert: a bold title, a message and its buttons, each {title, role} with the role
// "cancel", "destructive" or "default". `triggered` reports the button's index; the presenter
// closes the alert.
Sheet {
    id: alert
    property string title
    property string message
    property var buttons: []
    signal triggered(int index, string role)

    onDismissed: {
        for (let i = 0; i < buttons.length; ++i)
            if (buttons[i].role === "cancel")
                alert.triggered(i, "cancel");
    }

    Column {
        width: 280
        padding: 20
        spacing: 10
        Text {
            width: parent.width - 40
            text: alert.title
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 13
            font.bold: true
            color: Theme.textPrimary
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "alert.message"
            width: parent.width - 40
            text: alert.message
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 11
            color: Theme.textPrimary
            wrapMode: Text.Wrap
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            topPadding: 6
            Repeater {
                model: alert.buttons
                delegate: KitButton {
                    required property var modelData
                    required property int index
                    objectName: "alert.button." + modelData.title
                    text: modelData.title
                    width: Math.max(implicitWidth, 110)
                    kind: modelData.role === "cancel" ? "bordered" : "prominent"
                    tint: modelData.role === "destructive" ? Theme.systemRed : Theme.accent
                    onClicked: alert.triggered(index, modelData.role)
                }
            }
        }
    }
}
