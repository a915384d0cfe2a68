import QtQuick
import QtQuick.Controls
import Dorv

// The camera screen's stand-in for its pages while the camera may not be used: why, and the
// controls the status allows.
Item {
    id: gate
    objectName: "dorvCamera.gate"
    property DorvCameraSettingsViewModel model

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Column {
        anchors.centerIn: parent
        width: parent.width
        spacing: 24

        DorvIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "camera.fill"
            size: 60
            color: Theme.textSecondary
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Camera Access Required"
            font.pixelSize: 22
            font.bold: true
            color: Theme.textPrimary
        }
        Text {
            x: 40
            width: parent.width - 80
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Dorv Camera needs access to your camera to create avatars and apply face effects."
            font: Theme.body
            color: Theme.textSecondary
        }

        KitButton {
            id: allow
            objectName: "dorvCamera.allowButton"
            visible: gate.model.showsAllowButton
            anchors.horizontalCenter: parent.horizontalCenter
            kind: "prominent"
            enabled: !gate.model.isRequestingPermission
            topPadding: 8
            bottomPadding: 8
            implicitWidth: Math.max(200, implicitContentWidth + leftPadding + rightPadding)
            text: "Allow Camera Access"
            contentItem: Item {
                implicitWidth: allowRow.implicitWidth
                implicitHeight: allowRow.implicitHeight
                Row {
                    id: allowRow
                    anchors.centerIn: parent
                    spacing: 6
                    // The indeterminate spinner: a turning arrow at 0.8 of the text's size.
                    DorvIcon {
                        objectName: "dorvCamera.requestSpinner"
                        visible: gate.model.isRequestingPermission
                        anchors.verticalCenter: parent.verticalCenter
                        name: "arrow.triangle.2.circlepath"
                        size: 16
                        scale: 0.8
                        color: "white"
                        RotationAnimator on rotation {
                            running: gate.model.isRequestingPermission
                            from: 0
                            to: 360
                            duration: 1000
                            loops: Animation.Infinite
                        }
                    }
                    Item {
                        visible: gate.model.isRequestingPermission
                        width: 4
                        height: 1
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: allow.text
                        font: allow.font
                        color: "white"
                        opacity: allow.enabled ? 1 : 0.5
                    }
                }
            }
            onClicked: gate.model.requestCameraAccess()
        }

        Column {
            objectName: "dorvCamera.denial"
            visible: gate.model.showsDenial
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 12

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Camera access was denied."
                font: Theme.caption
                color: Theme.systemOrange
            }
            KitButton {
                objectName: "dorvCamera.openSettingsButton"
                anchors.horizontalCenter: parent.horizontalCenter
                kind: "prominent"
                id: openSettings
                topPadding: 8
                bottomPadding: 8
                implicitWidth: Math.max(200, implicitContentWidth + leftPadding + rightPadding)
                text: "Open Settings"
                contentItem: Item {
                    implicitWidth: settingsRow.implicitWidth
                    implicitHeight: settingsRow.implicitHeight
                    Row {
                        id: settingsRow
                        anchors.centerIn: parent
                        spacing: 5
                        DorvIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "gear"
                            size: 16
                            color: "white"
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: openSettings.text
                            font: openSettings.font
                            color: "white"
                        }
                    }
                }
                onClicked: gate.model.openSystemSettings()
            }
            KitButton {
                objectName: "dorvCamera.checkAgainButton"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Check Again"
                onClicked: gate.model.rereadAuthorizationStatus()
            }
        }
    }
}
