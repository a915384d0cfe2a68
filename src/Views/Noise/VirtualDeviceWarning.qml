import QtQuick
import Dorv

// The notice that meeting apps need a virtual audio device: the button that adds Dorv's own
// virtual microphone to this computer's sound server, and "Refresh".
NoiseGroupBox {
    id: warning
    property string error
    signal create()
    signal refresh()

    objectName: "virtualDeviceWarning"
    tint: Qt.rgba(NoiseStyle.orange.r, NoiseStyle.orange.g, NoiseStyle.orange.b, 0.1)

    Row {
        spacing: 8
        DorvIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "exclamationmark.triangle.fill"
            size: 23
            color: NoiseStyle.orange
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Virtual Audio Device Required"
            font: Theme.headline
            color: Theme.textPrimary
        }
    }
    Text {
        width: parent.width
        text: "To use Dorv Noise with meeting apps, Dorv adds a virtual microphone to this computer's sound server. Dorv plays your filtered voice into it, and meeting apps list it as \"Dorv Virtual Microphone Input\"."
        wrapMode: Text.Wrap
        font: Theme.body
        color: Theme.textSecondary
    }
    Text {
        objectName: "virtualDeviceWarning.error"
        visible: warning.error !== ""
        width: parent.width
        text: warning.error
        wrapMode: Text.Wrap
        font: Theme.body
        color: NoiseStyle.orange
    }
    Row {
        spacing: 12
        KitButton {
            objectName: "virtualDeviceWarning.create"
            kind: "prominent"
            text: "Create Dorv Virtual Microphone"
            onClicked: warning.create()
        }
        KitButton {
            objectName: "virtualDeviceWarning.refresh"
            text: "Refresh"
            onClicked: warning.refresh()
        }
    }
}
