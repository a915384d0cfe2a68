import QtQuick
import QtQuick.Controls
import Dorv

// The Testing tab: record, play back and save test audio while suppression runs; the saved
// recordings, played as recorded or through the selected engine; the processing options.
Column {
    id: tab
    property TestingSectionModel model
    // The recording whose delete confirmation is shown, and its name.
    property string pendingDeleteId: ""
    property string pendingDeleteName: ""

    objectName: "testingSection"
    width: parent ? parent.width : 600
    spacing: 24

    SectionHeader {
        title: "Test Audio"
        subtitle: "Record and playback audio to test Dorv Noise quality"
    }

    NoiseGroupBox {
        objectName: "testingSection.inactive"
        visible: !tab.model.isActive
        Item {
            width: parent.width
            height: startButton.height
            DorvIcon {
                id: infoIcon
                anchors.verticalCenter: parent.verticalCenter
                name: "info.circle.fill"
                size: 16
                color: NoiseStyle.blue
            }
            Text {
                anchors.left: infoIcon.right
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: "Start Dorv Noise to record new test audio"
                font: Theme.body
                color: Theme.textPrimary
            }
            KitButton {
                id: startButton
                objectName: "testingSection.start"
                anchors.right: parent.right
                kind: "prominent"
                text: "Start"
                onClicked: tab.model.start()
            }
        }
    }

    NoiseGroupBox {
        objectName: "testingSection.recordingBox"
        visible: tab.model.isActive
        spacing: 16
        Item {
            width: parent.width
            height: Math.max(recordButton.height, recordTexts.implicitHeight)
            DorvIcon {
                id: recordIcon
                anchors.verticalCenter: parent.verticalCenter
                name: tab.model.isRecording ? "record.circle.fill" : "record.circle"
                size: 23
                color: tab.model.isRecording ? NoiseStyle.red : Theme.textSecondary
            }
            Column {
                id: recordTexts
                anchors.left: recordIcon.right
                anchors.leftMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    text: tab.model.isRecording ? "Recording..." : "Record Test Audio"
                    font: Theme.headline
                    color: Theme.textPrimary
                }
                Text {
                    text: "Record up to 30 seconds of processed audio"
                    font: Theme.caption
                    color: Theme.textSecondary
                }
            }
            KitButton {
                id: recordButton
                objectName: tab.model.isRecording ? "testingSection.stopRecording" : "testingSection.startRecording"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                kind: tab.model.isRecording ? "prominent" : "bordered"
                tint: NoiseStyle.red
                text: tab.model.isRecording ? "Stop Recording" : "Start Recording"
                iconName: tab.model.isRecording ? "stop.fill" : "record.circle"
                onClicked: tab.model.toggleRecording()
            }
        }
        Column {
            objectName: "testingSection.duration"
            visible: tab.model.showsDuration
            width: parent.width
            spacing: 4
            Item {
                width: parent.width
                height: durationText.implicitHeight
                Text {
                    id: durationText
                    text: tab.model.durationText
                    font.pixelSize: Theme.caption.pixelSize
                    color: Theme.textSecondary
                }
                Text {
                    anchors.right: parent.right
                    text: "Max: 30s"
                    font: Theme.caption
                    color: Theme.textSecondary
                }
            }
            NoiseProgressBar {
                width: parent.width
                value: tab.model.durationProgress
            }
        }
    }

    NoiseGroupBox {
        objectName: "testingSection.playbackBox"
        visible: tab.model.isActive && tab.model.hasLiveRecording
        spacing: 16
        Item {
            width: parent.width
            height: Math.max(playbackButtons.height, playbackTexts.implicitHeight)
            DorvIcon {
                id: playbackIcon
                anchors.verticalCenter: parent.verticalCenter
                name: tab.model.isPlaying ? "speaker.wave.3.fill" : "speaker.wave.2"
                size: 23
                color: tab.model.isPlaying ? NoiseStyle.green : Theme.textSecondary
            }
            Column {
                id: playbackTexts
                anchors.left: playbackIcon.right
                anchors.leftMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    text: tab.model.isPlaying ? "Playing..." : "Playback"
                    font: Theme.headline
                    color: Theme.textPrimary
                }
                Text {
                    text: "Listen to your recorded audio through speakers"
                    font: Theme.caption
                    color: Theme.textSecondary
                }
            }
            Row {
                id: playbackButtons
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                KitButton {
                    objectName: "testingSection.play"
                    kind: "prominent"
                    text: tab.model.isPlaying ? "Stop" : "Play"
                    iconName: tab.model.isPlaying ? "stop.fill" : "play.fill"
                    onClicked: tab.model.togglePlayback()
                }
                KitButton {
                    objectName: "testingSection.save"
                    text: "Save"
                    iconName: "square.and.arrow.down"
                    enabled: !tab.model.isPlaying
                    onClicked: tab.model.save()
                }
                KitButton {
                    objectName: "testingSection.clear"
                    text: "Clear"
                    iconName: "trash"
                    enabled: !tab.model.isPlaying
                    onClicked: tab.model.clear()
                }
            }
        }
        Row {
            spacing: 4
            DorvIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "waveform"
                size: 12
                color: Theme.textSecondary
            }
            Text {
                text: tab.model.recordedText
                font: Theme.caption
                color: Theme.textSecondary
            }
        }
        Text {
            objectName: "testingSection.saveError"
            visible: tab.model.saveError.length > 0
            width: parent.width
            text: tab.model.saveError
            wrapMode: Text.Wrap
            font: Theme.caption
            color: NoiseStyle.red
        }
    }

    NoiseDivider {}

    Column {
        width: parent.width
        spacing: 12
        Item {
            width: parent.width
            height: savedTitle.implicitHeight
            Text {
                id: savedTitle
                text: "Saved Recordings"
                font: Theme.headline
                color: Theme.textPrimary
            }
            Text {
                objectName: "testingSection.count"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: tab.model.recordingsCountText
                font: Theme.caption
                color: Theme.textSecondary
            }
        }
        NoiseGroupBox {
            inset: 4
            Row {
                spacing: 8
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Processing Chunk Size:"
                    font: Theme.body
                    color: Theme.textPrimary
                }
                KitComboBox {
                    objectName: "testingSection.chunkSize"
                    width: 250
                    model: tab.model.chunkSizeLabels
                    currentIndex: tab.model.chunkSizeIndex
                    onActivated: index => tab.model.chunkSizeIndex = index
                }
            }
            NoiseDivider {}
            Item {
                width: parent.width
                height: Math.max(doublePassTexts.implicitHeight, doublePassSwitch.height)
                Column {
                    id: doublePassTexts
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text {
                        text: "Double-Pass Filter"
                        font: Theme.body
                        color: Theme.textPrimary
                    }
                    Text {
                        text: "Runs enhancement twice for cleaner output (slower)"
                        font: Theme.caption
                        color: Theme.textSecondary
                    }
                }
                KitSwitch {
                    id: doublePassSwitch
                    objectName: "testingSection.doublePass"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    checked: tab.model.useDoublePassFilter
                    onToggled: {
                        tab.model.useDoublePassFilter = checked;
                        checked = Qt.binding(() => tab.model.useDoublePassFilter);
                    }
                }
            }
        }
        Repeater {
            model: tab.model.rows
            delegate: SavedRecordingRow {
                required property var modelData
                recording: modelData
                onPlayOriginal: tab.model.playOriginal(modelData.id)
                onPlayProcessed: tab.model.playProcessed(modelData.id)
                onCancel: tab.model.cancelProcessing(modelData.id)
                onDeleteRequested: {
                    tab.pendingDeleteName = modelData.name;
                    tab.pendingDeleteId = modelData.id;
                }
            }
        }
        NoiseGroupBox {
            objectName: "testingSection.empty"
            visible: tab.model.rows.length === 0
            Row {
                spacing: 8
                DorvIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "waveform.slash"
                    size: 16
                    color: Theme.textSecondary
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "No saved recordings yet. Record and save audio to build a test library."
                    font: Theme.body
                    color: Theme.textSecondary
                }
            }
        }
        Text {
            objectName: "testingSection.loadError"
            visible: tab.model.loadError.length > 0
            width: parent.width
            text: tab.model.loadError
            wrapMode: Text.Wrap
            font: Theme.caption
            color: NoiseStyle.red
        }
    }

    NoiseDivider {}

    NoiseGroupBox {
        Row {
            spacing: 6
            DorvIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "info.circle"
                size: 16
                color: Theme.textPrimary
            }
            Text {
                text: "How to test"
                font: Theme.headline
                color: Theme.textPrimary
            }
        }
        Column {
            width: parent.width
            spacing: 8
            Repeater {
                model: ["1. Click 'Start Recording' to capture audio",
                        "2. Speak into your microphone (try making noise in the background)",
                        "3. Click 'Stop Recording' when done",
                        "4. Click 'Save' to keep the recording",
                        "5. Select chunk size for processing:",
                        "   • Smaller = faster start, more real-time feel",
                        "   • Larger = better quality, more context for AI",
                        "   • Full File = best quality, waits to process all",
                        "6. For saved recordings:",
                        "   • 'Original' plays the raw unprocessed audio",
                        "   • 'Processed' streams through SpeechBrain in real-time"]
                delegate: Text {
                    required property string modelData
                    text: modelData
                    font: Theme.caption
                    color: Theme.textSecondary
                }
            }
        }
    }

    AlertDialog {
        objectName: "testingSection.deleteConfirmation"
        presented: tab.pendingDeleteId.length > 0
        title: "Delete Recording"
        message: "Are you sure you want to delete \"" + tab.pendingDeleteName + "\"? This cannot be undone."
        buttons: [{ title: "Cancel", role: "cancel" }, { title: "Delete", role: "destructive" }]
        onTriggered: (index, role) => {
            const id = tab.pendingDeleteId;
            tab.pendingDeleteId = "";
            if (role === "destructive")
                tab.model.deleteRecording(id);
        }
    }
}
