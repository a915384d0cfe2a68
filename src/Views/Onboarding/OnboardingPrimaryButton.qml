import QtQuick
import Dorv

// The one primary button near the bottom of an onboarding page: semibold white on the accent,
// full width, 14 above and below, corner radius 14.
PressableStyle {
    id: button
    property string title
    property real labelPadding: 14

    pressScale: 0.96

    Rectangle {
        anchors.fill: parent
        implicitHeight: label.implicitHeight + 2 * button.labelPadding
        implicitWidth: label.implicitWidth + 48
        radius: 14
        color: Theme.accent
        Text {
            id: label
            anchors.centerIn: parent
            text: button.title
            font.pixelSize: Theme.body.pixelSize
            font.weight: Font.DemiBold
            color: "white"
        }
    }

    PointingHandCursor {}
}
