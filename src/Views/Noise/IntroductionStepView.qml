import QtQuick
import Dorv

// The wizard's first page: what the setup does and "Begin Setup".
Item {
    id: page
    signal continueClicked()

    objectName: "introductionStep"

    Column {
        width: parent.width
        spacing: 24
        DorvIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "waveform.circle.fill"
            size: 60
            color: Theme.accent
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Voice Profile Setup"
            font.pixelSize: 22
            font.weight: Font.DemiBold
            color: Theme.textPrimary
        }
        Text {
            width: parent.width - 32
            anchors.horizontalCenter: parent.horizontalCenter
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "We'll record a few phrases to learn your unique voice. This helps isolate your voice and filter out other sounds during calls."
            font: Theme.body
            color: Theme.textSecondary
        }
        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            Repeater {
                model: [{ icon: "checkmark.circle", text: "Find a quiet room" },
                        { icon: "checkmark.circle", text: "Use your normal speaking voice" },
                        { icon: "clock", text: "Takes about 1 minute" }]
                delegate: Row {
                    required property var modelData
                    spacing: 6
                    DorvIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: modelData.icon
                        size: 14
                        color: Theme.textSecondary
                    }
                    Text {
                        text: modelData.text
                        font: Theme.subheadline
                        color: Theme.textSecondary
                    }
                }
            }
        }
    }

    WideButton {
        objectName: "introductionStep.begin"
        anchors.bottom: parent.bottom
        width: parent.width
        kind: "prominent"
        text: "Begin Setup"
        font.pixelSize: 15
        topPadding: 8
        bottomPadding: 8
        onClicked: page.continueClicked()
    }
}
