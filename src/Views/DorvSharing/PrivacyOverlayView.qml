import QtQuick
import Dorv

// A mask's content: the covered look, and with a key the Undorv button that lifts this mask.
// Without a key (the full-screen covers) there is no button.
Rectangle {
    id: overlay
    objectName: "privacyOverlayView"
    // Undefined for the covers; any text, even empty, shows the button.
    property var overlayKey: undefined
    readonly property bool hasKey: overlayKey !== undefined && overlayKey !== null
    signal undorv()

    // Drawn opaque: without a compositing manager X11 shows no translucency.
    color: "#1c1b1d"

    Column {
        anchors.centerIn: parent
        width: Math.max(0, parent.width - 32)
        spacing: 16
        DorvDorvedIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 48
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Content Hidden"
            font.pixelSize: 22
            font.weight: Font.DemiBold
            color: Theme.textPrimary
            elide: Text.ElideRight
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "This app is masked for privacy during screen sharing"
            font: Theme.caption
            color: Theme.textSecondary
            wrapMode: Text.Wrap
        }
        Item {
            visible: overlay.hasKey
            width: parent.width
            height: button.height + 8
            PressableStyle {
                id: button
                objectName: "privacyOverlayView.undorv"
                y: 8
                anchors.horizontalCenter: parent.horizontalCenter
                pressScale: 0.95
                onClicked: overlay.undorv()
                Rectangle {
                    implicitWidth: label.implicitWidth + 56
                    implicitHeight: label.implicitHeight + 28
                    radius: height / 2
                    color: Qt.rgba(1, 1, 1, 0.2)
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.3)
                    Row {
                        id: label
                        anchors.centerIn: parent
                        spacing: 8
                        DorvIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "eye.fill"
                            size: 15
                            color: "white"
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Undorv"
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                            color: "white"
                        }
                    }
                }
                PointingHandCursor {}
            }
        }
    }
}
