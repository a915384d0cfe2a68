import QtQuick
import Dorv

// The last tile: starts a new voice from the selected one. Dashed outline, no card.
Item {
    id: tile
    implicitHeight: face.implicitHeight + 28
    Accessible.role: Accessible.Button
    Accessible.name: "New Voice"

    Canvas {
        anchors.fill: parent
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.strokeStyle = Qt.rgba(154 / 255, 154 / 255, 161 / 255, 0.4)
            ctx.lineWidth = 1
            ctx.setLineDash([5, 4])
            ctx.beginPath()
            ctx.roundedRect(0.5, 0.5, width - 1, height - 1, 16, 16)
            ctx.stroke()
        }
    }
    Column {
        id: face
        x: 8
        y: 14
        width: parent.width - 16
        spacing: 8
        DorvIcon { anchors.horizontalCenter: parent.horizontalCenter; name: "plus"; size: 22; color: Theme.textSecondary }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "New Voice"
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Theme.textPrimary
        }
        Text {
            width: parent.width
            height: 26
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 2
            text: "Start from the selected voice"
            font: Theme.caption2
            color: Theme.textSecondary
        }
    }
}
