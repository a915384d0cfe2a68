import QtQuick
import Dorv

// A slim linear progress bar: `value` of 1 filled with the accent colour.
Item {
    id: bar
    property real value: 0

    implicitWidth: 200
    implicitHeight: 6

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(Theme.systemGray.r, Theme.systemGray.g, Theme.systemGray.b, 0.25)
    }
    Rectangle {
        objectName: "noiseProgressBar.fill"
        width: bar.width * Math.max(0, Math.min(1, bar.value))
        height: parent.height
        radius: height / 2
        color: Theme.accent
    }
}
