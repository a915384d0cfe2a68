import QtQuick
import Dorv

// How to use the suppressed microphone in meeting apps, in five steps.
NoiseGroupBox {
    objectName: "instructionsBox"

    Row {
        spacing: 6
        DorvIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "info.circle"
            size: 16
            color: Theme.textPrimary
        }
        Text {
            text: "How to use with meeting apps"
            font: Theme.headline
            color: Theme.textPrimary
        }
    }
    Column {
        width: parent.width
        spacing: 8
        InstructionStep { number: 1; text: "Create the Dorv Virtual Microphone (once, on the General tab)" }
        InstructionStep { number: 2; text: "Select your real microphone as the Input Device above" }
        InstructionStep { number: 3; text: "Select \"Dorv Virtual Microphone\" as the Output Device" }
        InstructionStep { number: 4; text: "In Zoom/Teams/Meet, select \"Dorv Virtual Microphone Input\" as your microphone" }
        InstructionStep { number: 5; text: "Start Dorv Noise - your voice will be filtered through dorv" }
    }
}
