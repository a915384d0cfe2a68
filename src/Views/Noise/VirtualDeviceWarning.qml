import QtQuick
import Dorv

// The notice that meeting apps need a virtual audio device: the download link and "Refresh".
NoiseGroupBox {
    id: warning
    signal download()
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
        text: "To use Dorv Noise with meeting apps, you need to install a virtual audio device like BlackHole."
        wrapMode: Text.Wrap
        font: Theme.body
        color: Theme.textSecondary
    }
    Row {
        spacing: 12
        KitButton {
            objectName: "virtualDeviceWarning.download"
            kind: "prominent"
            text: "Download BlackHole (Free)"
            onClicked: warning.download()
        }
        KitButton {
            objectName: "virtualDeviceWarning.refresh"
            text: "Refresh"
            onClicked: warning.refresh()
        }
    }
}
