import QtQuick
import Dorv

// The sign-in page: the cloud badge, why to sign in, and "Sign in with Apple".
Item {
    id: page
    property MacLoginViewModel model: MacLoginViewModel {}
    signal completed(var user)

    implicitWidth: 400
    implicitHeight: 500

    Connections {
        target: page.model
        function onCompleted(user) { page.completed(user) }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Column {
        id: middle
        x: 24
        width: parent.width - 48
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: -(bottom.height) / 2
        spacing: 0

        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 112
            height: 112 + 24
            Accessible.ignored: true
            Rectangle {
                id: badge
                width: 112
                height: 112
                radius: 56
                color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12)
                DorvIcon {
                    anchors.centerIn: parent
                    name: "icloud"
                    size: 46
                    color: Theme.accent
                }
                StaggeredAppear { index: 0 }
            }
        }

        Item {
            width: parent.width
            height: heading.implicitHeight + 24
            Column {
                id: heading
                width: parent.width
                spacing: 10
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: qsTr("Save your setup")
                    font.pixelSize: 26
                    font.weight: Font.Bold
                    color: Theme.textPrimary
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: qsTr("Sign in to sync with your iOS device")
                    font: Theme.body
                    color: Theme.textSecondary
                }
                StaggeredAppear { index: 1 }
            }
        }

        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(380, parent.width)
            height: benefits.implicitHeight + 40
            Rectangle {
                anchors.fill: parent
                radius: 16
                color: Qt.rgba(1, 1, 1, 0.05)
                StaggeredAppear { index: 2; target: parent.parent }
            }
            Column {
                id: benefits
                x: 20
                y: 20
                width: parent.width - 40
                spacing: 14
                Repeater {
                    model: [
                        { icon: "calendar", text: qsTr("Your schedules and dorvs are backed up") },
                        { icon: "iphone", text: qsTr("Sessions started on one device apply on both") },
                        { icon: "arrow.clockwise", text: qsTr("Everything comes back if you reinstall") }
                    ]
                    Row {
                        required property var modelData
                        spacing: 14
                        Item {
                            width: 24
                            height: 17
                            anchors.verticalCenter: parent.verticalCenter
                            Accessible.ignored: true
                            DorvIcon {
                                anchors.centerIn: parent
                                name: modelData.icon
                                size: 17
                                color: Theme.accent
                            }
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.text
                            font: Theme.subheadline
                            color: Theme.textPrimary
                        }
                    }
                }
            }
        }
    }

    Column {
        id: bottom
        anchors.bottom: parent.bottom
        x: 24
        width: parent.width - 48
        spacing: 0

        PressableStyle {
            id: appleButton
            anchors.horizontalCenter: parent.horizontalCenter
            enabled: !page.model.isLoading
            onClicked: page.model.signInWithApple()

            Rectangle {
                anchors.fill: parent
                implicitWidth: 280
                implicitHeight: 44
                radius: 8
                color: "white"
                Row {
                    anchors.centerIn: parent
                    spacing: 8
                    DorvIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "applelogo"
                        size: 16
                        color: "black"
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Sign in with Apple")
                        font.pixelSize: 16
                        font.weight: Font.Medium
                        color: "black"
                    }
                }
            }
            PointingHandCursor {}
            StaggeredAppear { index: 3; target: appleButton }
        }

        Item {
            visible: page.model.isLoading
            width: parent.width
            height: visible ? 14 + spinner.height : 0
            ProgressRing {
                id: spinner
                anchors.horizontalCenter: parent.horizontalCenter
                y: 14
                width: 26
                height: 26
                progress: 0.75
                lineWidth: 2.5
                tint: Theme.textSecondary
                RotationAnimation on rotation {
                    from: 0
                    to: 360
                    duration: 900
                    loops: Animation.Infinite
                    running: spinner.visible && spinner.Window.visibility !== Window.Hidden &&
                             spinner.Window.visibility !== Window.Minimized
                }
            }
        }

        Item {
            visible: page.model.errorMessage.length > 0
            width: parent.width
            height: visible ? 14 + message.implicitHeight : 0
            Text {
                id: message
                y: 14
                x: 16
                width: parent.width - 32
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: page.model.errorMessage
                font: Theme.caption
                color: Theme.systemRed
            }
        }

        Item { width: 1; height: 40 }
    }

    LocalSignInSheet {
        anchors.fill: parent
        objectName: "macLogin.providerSheet"
        session: page.model.providerSheet
    }
}
