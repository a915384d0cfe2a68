import QtQuick
import Dorv

// The line between two settings rows, inset from the leading edge.
Item {
    property real inset: 46
    width: parent ? parent.width : 0
    height: 1

    Rectangle {
        x: parent.inset
        width: parent.width - parent.inset
        height: 1
        color: Theme.cardStroke
    }
}
