import QtQuick
import Dorv

// One attached screenshot: the picture cropped to 100 × 75 with a delete button at its corner.
Item {
    id: thumbnail
    property string source
    signal deleted()

    width: 100 + 6
    height: 75 + 6

    Rectangle {
        id: frame
        y: 6
        width: 100
        height: 75
        radius: 8
        color: Theme.surface
        clip: true
        Image {
            anchors.fill: parent
            source: thumbnail.source
            fillMode: Image.PreserveAspectCrop
        }
        Rectangle {
            anchors.fill: parent
            radius: 8
            color: "transparent"
            border.width: 1
            border.color: Theme.cardStroke
        }
    }

    Rectangle {
        objectName: "deleteScreenshot"
        x: frame.width - width / 2
        y: 0
        width: 19
        height: 19
        radius: width / 2
        color: Qt.rgba(Theme.background.r, Theme.background.g, Theme.background.b, 0.6)
        DorvIcon {
            anchors.centerIn: parent
            name: "xmark.circle.fill"
            size: 19
            color: "white"
        }
        TapHandler { onTapped: thumbnail.deleted() }
    }
}
