import QtQuick
import QtQuick.Window
import QtQuick.Controls
import Dorv

// The camera screen's General page: the live preview, the mode, the camera and Start/Stop, and
// the manager's error.
Column {
    id: page
    objectName: "dorvCamera.generalPage"
    property DorvCameraSettingsViewModel model
    readonly property color yellow: "#FFD60A"

    width: parent ? parent.width : implicitWidth
    spacing: 20

    CameraPageTitle { text: "General" }

    WarmGroupBoxStyle {
        title: "Preview"

        // Only this group follows the camera's frames, and only while the page is seen: 30
        // times a second while the camera runs, twice a second for its last frame and rate after.
        Timer {
            interval: page.model.isActive ? 1000 / 30 : 500
            repeat: true
            running: page.visible && page.Window.visibility !== Window.Hidden
                     && page.Window.visibility !== Window.Minimized
            triggeredOnStart: true
            onTriggered: page.model.readPreview()
            Component.onCompleted: page.model.readPreview()
        }

        Column {
            width: parent.width
            spacing: 6

            Item {
                width: parent.width
                height: 300
                CameraPreviewView {
                    objectName: "dorvCamera.preview"
                    anchors.fill: parent
                    image: page.model.previewImage
                    radius: 8
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: "transparent"
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.1)
                }
            }

            Item {
                width: parent.width
                height: statusRow.implicitHeight + 4
                Row {
                    id: statusRow
                    y: 4
                    spacing: 4
                    Rectangle {
                        objectName: "dorvCamera.faceDot"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 8
                        height: 8
                        radius: 4
                        color: page.model.faceDetected ? Theme.systemGreen : Theme.systemRed
                    }
                    Text {
                        objectName: "dorvCamera.faceStatus"
                        text: page.model.faceStatusText
                        font: Theme.caption
                        color: Theme.textSecondary
                    }
                }
                Text {
                    objectName: "dorvCamera.fps"
                    anchors.right: parent.right
                    y: 4
                    text: page.model.fpsText
                    font: Theme.caption
                    color: Theme.textSecondary
                }
            }
        }
    }

    WarmGroupBoxStyle {
        title: "Mode"
        SegmentedButtonPicker {
            objectName: "dorvCamera.modePicker"
            width: parent.width
            selection: page.model.selectedMode
            options: [{ value: "Avatar", label: "Avatar" }, { value: "Face Swap", label: "Face Swap" }]
            onPicked: (value) => page.model.chooseMode(value)
        }
    }

    WarmGroupBoxStyle {
        title: "Camera"
        Column {
            width: parent.width
            spacing: 8

            Row {
                spacing: 8
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Camera Device"
                    font: Theme.body
                    color: Theme.textPrimary
                }
                KitComboBox {
                    id: cameraPicker
                    objectName: "dorvCamera.cameraPicker"
                    width: 260
                    model: page.model.cameraRows
                    // Without cameras there is nothing to list.
                    enabled: page.model.cameraRows.length > 0
                    textRole: "name"
                    valueRole: "id"
                    currentIndex: page.model.selectedCameraIndex
                    // A drawn arrow: the style's arrow image leaks its texture under the software renderer.
                    indicator: Text {
                        x: cameraPicker.width - width - 8
                        y: (cameraPicker.height - height) / 2
                        text: "\u25BE"
                        font: Theme.body
                        color: Theme.textSecondary
                    }
                    onActivated: (index) => {
                        page.model.chooseCamera(index);
                        cameraPicker.currentIndex = Qt.binding(() => page.model.selectedCameraIndex);
                    }
                }
            }

            Item {
                width: parent.width
                height: Math.max(refresh.implicitHeight, startStop.implicitHeight)
                KitButton {
                    id: refresh
                    objectName: "dorvCamera.refreshButton"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Refresh"
                    onClicked: page.model.refreshCameras()
                }
                KitButton {
                    id: startStop
                    objectName: "dorvCamera.startStopButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    kind: "prominent"
                    tint: page.model.startStopTint
                    iconName: page.model.startStopIcon
                    text: page.model.startStopTitle
                    onClicked: page.model.startOrStop()
                }
            }
        }
    }

    Rectangle {
        objectName: "dorvCamera.errorBanner"
        visible: page.model.hasError
        width: parent.width
        height: bannerRow.implicitHeight + 20
        radius: 8
        color: Qt.rgba(1, 0.84, 0.04, 0.1)

        Item {
            id: bannerRow
            x: 10
            y: 10
            width: parent.width - 20
            implicitHeight: Math.max(message.implicitHeight, dismiss.implicitHeight)
            height: implicitHeight

            DorvIcon {
                id: warning
                anchors.verticalCenter: parent.verticalCenter
                name: "exclamationmark.triangle.fill"
                size: 16
                color: page.yellow
            }
            Text {
                id: message
                objectName: "dorvCamera.errorText"
                anchors.left: warning.right
                anchors.leftMargin: 8
                anchors.right: dismiss.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                wrapMode: Text.Wrap
                text: page.model.errorMessage
                font: Theme.caption
                color: page.yellow
            }
            Text {
                id: dismiss
                objectName: "dorvCamera.dismissButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: "Dismiss"
                font: Theme.caption
                color: Theme.accent
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -4
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.model.dismissError()
                }
            }
        }
    }
}
