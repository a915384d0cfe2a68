import QtQuick
import Dorv

// One training phrase: its category, the instruction and the text, the live level while it
// records, and the buttons of its state (to record, recording, recorded).
Item {
    id: page
    property string phraseCounter
    property string categoryTitle
    property string instruction
    property string phraseText
    property string durationText
    property string forwardTitle
    property bool isRecording: false
    property real audioLevel: 0
    property bool hasRecordedBuffer: false
    property bool canRecord: true
    signal startRecording()
    signal stopRecording()
    signal reRecord()
    signal next()

    objectName: "phraseRecordingStep"

    Column {
        width: parent.width
        spacing: 20
        Text {
            objectName: "phraseRecordingStep.counter"
            anchors.horizontalCenter: parent.horizontalCenter
            text: page.phraseCounter
            font: Theme.subheadline
            color: Theme.textSecondary
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: chip.implicitWidth + 24
            height: chip.implicitHeight + 8
            radius: 12
            color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.1)
            Row {
                id: chip
                anchors.centerIn: parent
                spacing: 4
                DorvIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "text.bubble"
                    size: 12
                    color: Theme.accent
                }
                Text {
                    text: page.categoryTitle
                    font: Theme.caption
                    color: Theme.accent
                }
            }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: page.instruction
            font: Theme.caption
            color: Theme.textSecondary
        }
        Rectangle {
            width: parent.width
            height: phrase.implicitHeight + 32
            radius: 12
            color: Qt.rgba(Theme.systemGray.r, Theme.systemGray.g, Theme.systemGray.b, 0.1)
            Text {
                id: phrase
                objectName: "phraseRecordingStep.phrase"
                x: 16
                y: 16
                width: parent.width - 32
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: page.phraseText
                font.pixelSize: 17
                font.weight: Font.Medium
                color: Theme.textPrimary
            }
        }
        Column {
            visible: page.isRecording
            width: parent.width
            spacing: 6
            AudioLevelView {
                width: parent.width
                height: 40
                level: page.audioLevel
            }
            Text {
                objectName: "phraseRecordingStep.duration"
                anchors.horizontalCenter: parent.horizontalCenter
                text: page.durationText
                font: Theme.caption
                color: Theme.textSecondary
            }
        }
    }

    Row {
        anchors.bottom: parent.bottom
        width: parent.width
        spacing: 16
        WideButton {
            objectName: "phraseRecordingStep.stop"
            visible: page.isRecording
            width: parent.width
            kind: "prominent"
            tint: NoiseStyle.red
            text: "Stop"
            iconName: "stop.fill"
            onClicked: page.stopRecording()
        }
        WideButton {
            objectName: "phraseRecordingStep.start"
            visible: !page.isRecording && !page.hasRecordedBuffer
            width: parent.width
            kind: "prominent"
            text: "Start Recording"
            enabled: page.canRecord
            iconName: "mic.fill"
            onClicked: page.startRecording()
        }
        KitButton {
            id: reRecordButton
            objectName: "phraseRecordingStep.reRecord"
            visible: !page.isRecording && page.hasRecordedBuffer
            text: "Re-record"
            enabled: page.canRecord
            iconName: "arrow.counterclockwise"
            onClicked: page.reRecord()
        }
        WideButton {
            objectName: "phraseRecordingStep.next"
            visible: !page.isRecording && page.hasRecordedBuffer
            width: parent.width - reRecordButton.width - 16
            kind: "prominent"
            text: page.forwardTitle
            onClicked: page.next()
        }
    }
}
