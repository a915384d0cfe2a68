import QtQuick
import QtQuick.Controls
import Dorv

// The camera screen's Virtual Camera page: the output switch and its state, how other apps
// get the camera, and the output's resolution.
Column {
    id: page
    objectName: "dorvCamera.virtualCameraPage"
    property DorvCameraSettingsViewModel model

    width: parent ? parent.width : implicitWidth
    spacing: 20

    CameraPageTitle { text: "Virtual Camera" }

    WarmGroupBoxStyle {
        title: "Output"
        Column {
            width: parent.width
            spacing: 12

            Row {
                spacing: 8
                KitSwitch {
                    objectName: "dorvCamera.virtualCameraToggle"
                    anchors.verticalCenter: parent.verticalCenter
                    checked: page.model.virtualCameraEnabled
                    onToggled: page.model.virtualCameraEnabled = checked
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Enable Virtual Camera"
                    font: Theme.body
                    color: Theme.textPrimary
                }
            }

            Row {
                spacing: 4
                Rectangle {
                    objectName: "dorvCamera.runningDot"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: page.model.isVirtualCameraRunning ? Theme.systemGreen : Theme.systemGray
                }
                Text {
                    objectName: "dorvCamera.runningText"
                    text: page.model.runningText
                    width: Math.min(implicitWidth, Math.max(100, page.width - 80))
                    wrapMode: Text.WordWrap
                    font: Theme.caption
                    color: Theme.textSecondary
                }
            }
        }
    }

    WarmGroupBoxStyle {
        title: "How to Use"
        Column {
            width: parent.width
            spacing: 8

            Repeater {
                model: ["Start the camera with your preferred mode (Avatar or Face Swap)",
                        "Enable the Virtual Camera toggle above",
                        "Open Zoom, Google Meet, or your video call app",
                        "In the camera settings, select \"Dorv Camera\" from the list"]
                delegate: Row {
                    id: step
                    required property string modelData
                    required property int index
                    width: parent.width
                    spacing: 8
                    Rectangle {
                        width: 20
                        height: 20
                        radius: 10
                        color: Theme.accent
                        Text {
                            anchors.centerIn: parent
                            text: String(step.index + 1)
                            font.pixelSize: Theme.caption.pixelSize
                            font.bold: true
                            color: "white"
                        }
                    }
                    Text {
                        width: parent.width - 28
                        topPadding: 2
                        wrapMode: Text.Wrap
                        text: step.modelData
                        font: Theme.caption
                        color: Theme.textSecondary
                    }
                }
            }
        }
    }

    WarmGroupBoxStyle {
        title: "Resolution"
        Row {
            spacing: 8
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Resolution"
                font: Theme.body
                color: Theme.textPrimary
            }
            KitComboBox {
                id: resolution
                objectName: "dorvCamera.resolutionPicker"
                width: 150
                model: page.model.resolutionOptions
                currentIndex: page.model.resolutionIndex
                // A drawn arrow: the style's arrow image leaks its texture under the software renderer.
                indicator: Text {
                    x: resolution.width - width - 8
                    y: (resolution.height - height) / 2
                    text: "\u25BE"
                    font: Theme.body
                    color: Theme.textSecondary
                }
                onActivated: (index) => {
                    page.model.resolutionText = page.model.resolutionOptions[index];
                    resolution.currentIndex = Qt.binding(() => page.model.resolutionIndex);
                }
            }
        }
    }
}
