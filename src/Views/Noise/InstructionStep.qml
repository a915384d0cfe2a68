import QtQuick
import Dorv

// One numbered line: the number on an accent disc, then the text.
Row {
    id: step
    property int number: 1
    property string text

    width: parent ? parent.width : implicitWidth
    spacing: 12

    Rectangle {
        width: 20
        height: 20
        radius: 10
        color: Theme.accent
        Text {
            anchors.centerIn: parent
            text: String(step.number)
            font.pixelSize: Theme.caption.pixelSize
            font.bold: true
            color: "white"
        }
    }
    Text {
        width: step.width - 32
        text: step.text
        wrapMode: Text.Wrap
        font: Theme.body
        color: Theme.textPrimary
    }
}
