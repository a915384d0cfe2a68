import QtQuick
import Dorv

// A card with an icon, a message and, when given, an action button.
Item {
    id: empty
    property string icon
    property string message
    property string actionTitle: ""
    property bool hasAction: false
    signal action()

    width: parent ? parent.width : implicitWidth
    implicitWidth: 560
    implicitHeight: stack.implicitHeight + 64

    WarmCardModifier {
        anchors.fill: parent
        radius: 20
    }

    Column {
        id: stack
        x: 32
        y: 32
        width: parent.width - 64
        spacing: 12

        DorvIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: empty.icon
            size: 40
            color: Theme.textSecondary
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: empty.message
            font: Theme.subheadline
            color: Theme.textSecondary
        }
        Item {
            visible: empty.hasAction && empty.actionTitle.length > 0
            anchors.horizontalCenter: parent.horizontalCenter
            width: button.implicitWidth
            height: button.implicitHeight + 4
            PressableStyle {
                id: button
                y: 4
                pressScale: 0.96
                onClicked: empty.action()
                Rectangle {
                    implicitWidth: title.implicitWidth + 48
                    implicitHeight: title.implicitHeight + 24
                    radius: 16
                    color: Theme.accent
                    Text {
                        id: title
                        anchors.centerIn: parent
                        text: empty.actionTitle
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: "white"
                    }
                }
                PointingHandCursor {}
            }
        }
    }
}
