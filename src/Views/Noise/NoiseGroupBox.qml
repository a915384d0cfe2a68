import QtQuick
import Dorv

// The noise tab's boxed group: the warm card, or a wash of `tint` when one is given, around a
// column padded `inset` on every side.
Item {
    id: box
    property real inset: 8
    property real spacing: 12
    property color tint: "transparent"
    property real radius: 10
    default property alias content: body.data

    width: parent ? parent.width : implicitWidth
    implicitWidth: 400
    implicitHeight: body.implicitHeight + 2 * (inset + 6)

    Rectangle {
        anchors.fill: parent
        radius: box.radius
        color: box.tint.a > 0 ? box.tint : Theme.cardFill
        border.width: 1
        border.color: Theme.cardStroke
    }

    Column {
        id: body
        x: box.inset + 6
        y: box.inset + 6
        width: box.width - 2 * x
        spacing: box.spacing
    }
}
