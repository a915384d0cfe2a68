import QtQuick
import Dorv

// The profile is saved: its quality, "Test Voice Isolation" and "Done".
Item {
    id: page
    property string qualityLabel
    property string qualityPercentText
    property color qualityColor: NoiseStyle.green
    property bool canTest: true
    signal test()
    signal done()

    objectName: "completionStep"

    Column {
        width: parent.width
        spacing: 24
        DorvIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "checkmark.circle.fill"
            size: 60
            color: NoiseStyle.green
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Voice Profile Created!"
            font.pixelSize: 22
            font.weight: Font.DemiBold
            color: Theme.textPrimary
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: quality.implicitWidth + 32
            height: quality.implicitHeight + 32
            radius: 12
            color: Qt.rgba(Theme.systemGray.r, Theme.systemGray.g, Theme.systemGray.b, 0.1)
            Column {
                id: quality
                anchors.centerIn: parent
                spacing: 8
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Profile Quality"
                    font: Theme.subheadline
                    color: Theme.textSecondary
                }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 4
                    Text {
                        objectName: "completionStep.label"
                        text: page.qualityLabel
                        font.pixelSize: 17
                        font.weight: Font.DemiBold
                        color: page.qualityColor
                    }
                    Text {
                        objectName: "completionStep.percentage"
                        text: page.qualityPercentText
                        font.pixelSize: 17
                        color: page.qualityColor
                    }
                }
            }
        }
        Text {
            width: parent.width - 32
            anchors.horizontalCenter: parent.horizontalCenter
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Your voice profile is ready. Voice isolation will now filter out other voices and sounds during calls."
            font: Theme.body
            color: Theme.textSecondary
        }
    }

    Column {
        anchors.bottom: parent.bottom
        width: parent.width
        spacing: 12
        WideButton {
            objectName: "completionStep.test"
            width: parent.width
            text: "Test Voice Isolation"
            enabled: page.canTest
            iconName: "waveform"
            onClicked: page.test()
        }
        WideButton {
            objectName: "completionStep.done"
            width: parent.width
            kind: "prominent"
            text: "Done"
            onClicked: page.done()
        }
    }
}
