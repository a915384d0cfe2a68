import QtQuick
import Dorv

// A full-width line between the blocks of a noise tab.
Rectangle {
    width: parent ? parent.width : 0
    height: 1
    color: Theme.cardStroke
}
