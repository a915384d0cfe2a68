import QtQuick
import Dorv

// A camera page's title: large, bold, in the primary text colour.
Text {
    font.pixelSize: 22
    font.bold: true
    color: Theme.textPrimary
}
