import QtQuick
import Dorv

// A 4-high bar filled to `progress` (as given) over the times of day of `start` and `end`.
Column {
    id: bar
    property date start
    property date end
    property real progress: 0

    spacing: 8

    Item {
        width: bar.width
        height: 4
        Rectangle {
            anchors.fill: parent
            radius: 2
            color: Qt.rgba(1, 1, 1, 0.1)
        }
        Rectangle {
            width: Kit.timelineBarFill(parent.width, bar.progress)
            height: 4
            radius: 2
            color: Theme.accent
        }
    }

    Item {
        width: bar.width
        height: startLabel.implicitHeight
        Text {
            id: startLabel
            text: Kit.timelineTime(bar.start)
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: Theme.textSecondary
        }
        Text {
            anchors.right: parent.right
            text: Kit.timelineTime(bar.end)
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: Theme.textSecondary
        }
    }
}
