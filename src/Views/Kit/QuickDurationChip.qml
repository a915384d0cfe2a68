import QtQuick
import Dorv

// A capsule button with a short text at 12 semibold on white at 8 %, padded 12 by 6.
PressableStyle {
    id: chip
    pressScale: 0.93

    Rectangle {
        anchors.fill: parent
        implicitWidth: label.implicitWidth + 24
        implicitHeight: label.implicitHeight + 12
        radius: height / 2
        color: Qt.rgba(1, 1, 1, 0.08)

        Text {
            id: label
            anchors.centerIn: parent
            text: chip.text
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: Theme.textPrimary
        }
    }

    PointingHandCursor {}
}
