import QtQuick
import Dorv

// A capsule button: optional icon and text at 13 semibold, coloured by `style`
// ("orangeSoft", "redSoft" or "neutral").
PressableStyle {
    id: chip
    property string systemImage: ""
    property string style: "orangeSoft"

    readonly property color foreground: style === "redSoft" ? Qt.rgba(1.0, 0.23, 0.19, 1)
                                      : style === "neutral" ? "white" : Theme.accent
    readonly property color fill: style === "redSoft" ? Theme.redTint
                                : style === "neutral" ? Qt.rgba(1, 1, 1, 0.08) : Theme.accentTint

    pressScale: 0.93

    Rectangle {
        anchors.fill: parent
        implicitWidth: row.implicitWidth + 28
        implicitHeight: Math.max(34, row.implicitHeight + 16)
        radius: height / 2
        color: chip.fill

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 5
            DorvIcon {
                visible: chip.systemImage.length > 0
                anchors.verticalCenter: parent.verticalCenter
                name: chip.systemImage
                size: 13
                color: chip.foreground
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: chip.text
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: chip.foreground
            }
        }
    }
}
