import QtQuick
import Dorv

// A failure of the wizard: its message, "Cancel" and "Try Again".
Item {
    id: page
    property string message
    signal retry()
    signal cancel()

    objectName: "errorStep"

    Column {
        width: parent.width
        spacing: 24
        DorvIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "exclamationmark.triangle.fill"
            size: 50
            color: NoiseStyle.red
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Setup Failed"
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: Theme.textPrimary
        }
        Text {
            objectName: "errorStep.message"
            width: parent.width - 32
            anchors.horizontalCenter: parent.horizontalCenter
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: page.message
            font: Theme.body
            color: Theme.textSecondary
        }
    }

    Row {
        anchors.bottom: parent.bottom
        width: parent.width
        spacing: 12
        KitButton {
            id: cancelButton
            objectName: "errorStep.cancel"
            text: "Cancel"
            onClicked: page.cancel()
        }
        WideButton {
            objectName: "errorStep.retry"
            width: parent.width - cancelButton.width - 12
            kind: "prominent"
            text: "Try Again"
            onClicked: page.retry()
        }
    }
}
