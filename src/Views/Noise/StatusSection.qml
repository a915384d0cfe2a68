import QtQuick
import Dorv

// The General tab's status panel: the status line with "Start" or "Stop", the level meters
// sampled every 0.05 s, and the microphone permission row.
NoiseGroupBox {
    id: panel
    property GeneralSectionModel model

    objectName: "statusSection"
    spacing: 10

    Item {
        width: parent.width
        height: Math.max(statusButton.height, statusText.implicitHeight)
        DorvIcon {
            id: statusIcon
            anchors.verticalCenter: parent.verticalCenter
            name: panel.model.isActive ? "checkmark.circle.fill" : "circle"
            size: 16
            color: panel.model.isActive ? NoiseStyle.green : Theme.textSecondary
        }
        Text {
            id: statusText
            objectName: "statusSection.message"
            anchors.left: statusIcon.right
            anchors.leftMargin: 8
            anchors.right: statusButton.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: panel.model.statusMessage
            elide: Text.ElideRight
            font.pixelSize: Theme.body.pixelSize
            font.weight: Font.Medium
            color: Theme.textPrimary
        }
        KitButton {
            id: statusButton
            objectName: panel.model.isActive ? "statusSection.stop" : "statusSection.start"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            kind: panel.model.isActive ? "bordered" : "prominent"
            text: panel.model.isActive ? "Stop" : "Start"
            enabled: panel.model.isActive || panel.model.startEnabled
            onClicked: panel.model.isActive ? panel.model.stop() : panel.model.start()
        }
    }

    Column {
        objectName: "statusSection.meters"
        visible: panel.model.showLevelMeters
        width: parent.width
        spacing: 6
        AudioLevelMeter {
            objectName: "statusSection.inputMeter"
            label: "Input"
            level: panel.model.inputLevel
            color: NoiseStyle.blue
        }
        AudioLevelMeter {
            objectName: "statusSection.outputMeter"
            label: "Output"
            level: panel.model.outputLevel
            color: NoiseStyle.green
        }
        Timer {
            interval: 50
            repeat: true
            running: panel.model.showLevelMeters && panel.visible
            onTriggered: panel.model.sampleLevels()
        }
    }

    Item {
        objectName: "statusSection.permissionRow"
        visible: panel.model.permissionAction.length > 0
        width: parent.width
        height: visible ? permissionButton.height + 8 : 0
        DorvIcon {
            id: permissionIcon
            y: 8 + (permissionButton.height - height) / 2
            name: "exclamationmark.triangle.fill"
            size: 16
            color: NoiseStyle.orange
        }
        Text {
            anchors.left: permissionIcon.right
            anchors.leftMargin: 8
            anchors.verticalCenter: permissionIcon.verticalCenter
            text: "Microphone permission required"
            font: Theme.caption
            color: Theme.textPrimary
        }
        KitButton {
            id: permissionButton
            objectName: "statusSection.permissionButton"
            y: 8
            anchors.right: parent.right
            small: true
            text: panel.model.permissionAction === "settings" ? "Open Settings" : "Request Permission"
            onClicked: panel.model.permissionAction === "settings" ? panel.model.openMicrophoneSettings()
                                                                  : panel.model.requestMicrophonePermission()
        }
    }
}
