import QtQuick
import Dorv

// A miniature of the break screen: the current title over the fixed message and countdown.
Item {
    id: card
    objectName: "dorvScreenPreviewCard"
    property string title
    width: 300
    height: 180

    Rectangle {
        id: shadow
        anchors.fill: parent
        anchors.margins: -2
        radius: 14
        color: Qt.rgba(0, 0, 0, 0.33)
        opacity: 0.6
    }
    Rectangle {
        anchors.fill: parent
        radius: 12
        clip: true
        color: Qt.rgba(0, 0, 0, 0.85)
        Rectangle {
            anchors.fill: parent
            radius: 12
            gradient: Gradient {
                GradientStop { position: 0.0; color: Qt.rgba(1, 1, 1, 0.08) }
                GradientStop { position: 0.5; color: "transparent" }
                GradientStop { position: 1.0; color: Qt.rgba(0, 0, 0, 0.30) }
            }
        }
        Column {
            anchors.centerIn: parent
            width: parent.width - 32
            spacing: 12
            Text {
                objectName: "dorvScreenPreviewCard.title"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: card.title
                font.pixelSize: 20
                font.bold: true
                color: "white"
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "Look at something 20 feet away"
                font: Theme.caption
                color: Qt.rgba(1, 1, 1, 0.70)
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "00:20"
                font.pixelSize: 22
                font.weight: Font.Medium
                font.family: "DejaVu Sans Mono"
                color: "white"
            }
        }
    }
}
