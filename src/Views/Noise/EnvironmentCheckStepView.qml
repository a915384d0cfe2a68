import QtQuick
import Dorv

// The background-noise check: the meter and "Continue" once the room is quiet enough.
Item {
    id: page
    property real noiseLevel: 0
    property bool isEnvironmentOK: false
    property bool canRecord: true
    signal continueClicked()
    signal retry()

    objectName: "environmentCheckStep"

    Column {
        width: parent.width
        spacing: 24
        DorvIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: page.isEnvironmentOK ? "checkmark.circle.fill" : "waveform.badge.exclamationmark"
            size: 50
            color: page.isEnvironmentOK ? NoiseStyle.green : NoiseStyle.orange
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Environment Check"
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: Theme.textPrimary
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: page.isEnvironmentOK ? "Your environment looks good for recording."
                                       : "Please find a quieter space for better results."
            font: Theme.body
            color: Theme.textSecondary
        }
        Rectangle {
            width: parent.width
            height: panel.implicitHeight + 32
            radius: 8
            color: Qt.rgba(Theme.systemGray.r, Theme.systemGray.g, Theme.systemGray.b, 0.1)
            Column {
                id: panel
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 8
                Text {
                    text: "Background Noise"
                    font: Theme.caption
                    color: Theme.textSecondary
                }
                Item {
                    objectName: "environmentCheckStep.meter"
                    width: parent.width
                    height: 8
                    Rectangle {
                        anchors.fill: parent
                        radius: 4
                        color: Qt.rgba(Theme.systemGray.r, Theme.systemGray.g, Theme.systemGray.b, 0.2)
                    }
                    Rectangle {
                        objectName: "environmentCheckStep.fill"
                        width: parent.width * Math.max(0, Math.min(1, page.noiseLevel))
                        height: parent.height
                        radius: 4
                        color: NoiseStyle.noiseColor(page.noiseLevel)
                    }
                }
                Item {
                    width: parent.width
                    height: quietText.implicitHeight
                    Text {
                        id: quietText
                        text: "Quiet"
                        font: Theme.caption2
                        color: Theme.textSecondary
                    }
                    Text {
                        anchors.right: parent.right
                        text: "Noisy"
                        font: Theme.caption2
                        color: Theme.textSecondary
                    }
                }
            }
        }
    }

    Row {
        anchors.bottom: parent.bottom
        width: parent.width
        spacing: 12
        KitButton {
            id: retryButton
            objectName: "environmentCheckStep.retry"
            text: "Check Again"
            enabled: page.canRecord
            onClicked: page.retry()
        }
        WideButton {
            objectName: "environmentCheckStep.continue"
            width: parent.width - retryButton.width - 12
            kind: "prominent"
            text: "Continue"
            enabled: page.isEnvironmentOK
            onClicked: page.continueClicked()
        }
    }
}
