import QtQuick
import Dorv

// The Devices tab: the microphone and the virtual output that meeting apps listen to.
Column {
    id: tab
    property DevicesSectionModel model

    objectName: "devicesSection"
    width: parent ? parent.width : 600
    spacing: 16

    SectionHeader {
        title: "Audio Devices"
        subtitle: "Select input and output devices for Dorv Noise"
    }

    Item {
        width: parent.width
        height: refreshButton.height
        KitButton {
            id: refreshButton
            objectName: "devicesSection.refresh"
            anchors.right: parent.right
            text: "Refresh Devices"
            iconName: "arrow.clockwise"
            onClicked: tab.model.refreshDevices()
        }
    }

    Column {
        width: parent.width
        spacing: 8
        SectionLabel { text: "Input Device (Microphone)" }
        Row {
            spacing: 8
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Input"
                font: Theme.body
                color: Theme.textPrimary
            }
            KitComboBox {
                objectName: "devicesSection.input"
                width: 320
                model: tab.model.inputLabels
                currentIndex: tab.model.inputIndex
                onActivated: index => tab.model.inputIndex = index
            }
        }
        Text {
            text: "The microphone to capture audio from"
            font: Theme.caption
            color: Theme.textSecondary
        }
    }

    NoiseDivider {}

    Column {
        width: parent.width
        spacing: 8
        SectionLabel { text: "Output Device (Virtual Microphone)" }
        Row {
            visible: tab.model.hasVirtualOutputs
            spacing: 8
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Output"
                font: Theme.body
                color: Theme.textPrimary
            }
            KitComboBox {
                objectName: "devicesSection.output"
                width: 320
                model: tab.model.outputLabels
                currentIndex: tab.model.outputIndex
                onActivated: index => tab.model.outputIndex = index
            }
        }
        Row {
            objectName: "devicesSection.noVirtualDevice"
            visible: !tab.model.hasVirtualOutputs
            spacing: 6
            DorvIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "exclamationmark.triangle.fill"
                size: 16
                color: NoiseStyle.orange
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "No virtual audio device found"
                font: Theme.body
                color: Theme.textSecondary
            }
        }
        Text {
            text: "Meeting apps will select this device as their microphone input"
            font: Theme.caption
            color: Theme.textSecondary
        }
    }

    NoiseDivider {}

    InstructionsBox {}
}
