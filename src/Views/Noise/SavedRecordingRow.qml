import QtQuick
import Dorv

// One saved recording: its name, length and date, "Original", the engine's button or "Cancel"
// while it processes, and the trash button with its confirmation.
Rectangle {
    id: row
    property var recording: ({})
    signal playOriginal()
    signal playProcessed()
    signal cancel()
    signal deleteRequested()

    objectName: "savedRecordingRow." + (recording.name || "")
    width: parent ? parent.width : implicitWidth
    implicitWidth: 600
    implicitHeight: Math.max(texts.implicitHeight, buttons.height) + 28
    radius: 8
    color: recording.isSelected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.1) : Theme.cardFill
    border.width: 1
    border.color: Theme.cardStroke

    Column {
        id: texts
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - buttons.width - 40
        spacing: 4
        Text {
            text: row.recording.name || ""
            font.pixelSize: Theme.body.pixelSize
            font.weight: row.recording.isSelected ? Font.DemiBold : Font.Normal
            color: Theme.textPrimary
        }
        Row {
            spacing: 12
            Row {
                spacing: 4
                DorvIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "clock"
                    size: 11
                    color: Theme.textSecondary
                }
                Text {
                    text: row.recording.durationText || ""
                    font: Theme.caption
                    color: Theme.textSecondary
                }
            }
            Row {
                spacing: 4
                DorvIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "calendar"
                    size: 11
                    color: Theme.textSecondary
                }
                Text {
                    text: row.recording.dateText || ""
                    font: Theme.caption
                    color: Theme.textSecondary
                }
            }
        }
    }

    Row {
        id: buttons
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        KitButton {
            objectName: "savedRecordingRow.original"
            anchors.verticalCenter: parent.verticalCenter
            small: true
            iconName: row.recording.originalIcon || "play.fill"
            iconSize: 12
            text: "Original"
            enabled: !!row.recording.originalEnabled
            onClicked: row.playOriginal()
        }
        KitButton {
            objectName: "savedRecordingRow.cancel"
            visible: !!row.recording.showsCancel
            anchors.verticalCenter: parent.verticalCenter
            small: true
            iconName: "xmark.circle.fill"
            iconSize: 12
            text: "Cancel"
            textColor: NoiseStyle.red
            onClicked: row.cancel()
        }
        KitButton {
            objectName: "savedRecordingRow.processed"
            visible: !row.recording.showsCancel
            anchors.verticalCenter: parent.verticalCenter
            kind: "prominent"
            small: true
            iconName: row.recording.engineIcon || ""
            iconSize: 12
            text: row.recording.engineName || ""
            enabled: !!row.recording.processedEnabled
            onClicked: row.playProcessed()
        }
        KitButton {
            objectName: "savedRecordingRow.delete"
            anchors.verticalCenter: parent.verticalCenter
            kind: "plain"
            iconName: "trash"
            iconSize: 16
            textColor: NoiseStyle.red
            enabled: !!row.recording.deleteEnabled
            background: Item {}
            onClicked: row.deleteRequested()
        }
    }
}
