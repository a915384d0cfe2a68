import QtQuick
import Dorv

// A labelled level bar: the label right-aligned in 50 points, then an 8-point track with the
// level drawn over it, unclamped.
Item {
    id: meter
    property string label
    property real level: 0
    property color color: NoiseStyle.green

    width: parent ? parent.width : implicitWidth
    implicitWidth: 300
    implicitHeight: Math.max(labelText.implicitHeight, 8)

    Text {
        id: labelText
        width: 50
        anchors.verticalCenter: parent.verticalCenter
        horizontalAlignment: Text.AlignRight
        text: meter.label
        font: Theme.caption
        color: Theme.textSecondary
    }
    Item {
        id: bar
        objectName: "audioLevelMeter.bar"
        anchors.left: labelText.right
        anchors.leftMargin: 8
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        height: 8
        Rectangle {
            anchors.fill: parent
            radius: 2
            color: Qt.rgba(Theme.systemGray.r, Theme.systemGray.g, Theme.systemGray.b, 0.2)
        }
        Rectangle {
            objectName: "audioLevelMeter.level"
            width: bar.width * Math.max(0, meter.level)
            height: parent.height
            radius: 2
            color: meter.color
        }
    }
}
