import QtQuick
import Dorv

// The notice that voice isolation needs a voice profile; its button opens the wizard.
NoiseGroupBox {
    id: warning
    signal setUp()

    objectName: "voiceProfileWarning"
    tint: Qt.rgba(NoiseStyle.orange.r, NoiseStyle.orange.g, NoiseStyle.orange.b, 0.1)

    Row {
        spacing: 8
        DorvIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "person.crop.circle.badge.exclamationmark"
            size: 23
            color: NoiseStyle.orange
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Voice Profile Required"
            font: Theme.headline
            color: Theme.textPrimary
        }
    }
    Text {
        width: parent.width
        text: "Set up your voice profile to enable voice isolation. This teaches the app to recognize your unique voice."
        wrapMode: Text.Wrap
        font: Theme.body
        color: Theme.textSecondary
    }
    KitButton {
        objectName: "voiceProfileWarning.setUp"
        kind: "prominent"
        text: "Set Up Voice Profile"
        onClicked: warning.setUp()
    }
}
