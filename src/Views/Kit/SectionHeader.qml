import QtQuick
import Dorv

// A page header: the title at 28 bold over the subtitle at 13 in the secondary grey.
Column {
    id: header
    property string title
    property string subtitle

    spacing: 4
    bottomPadding: 8

    Text {
        text: header.title
        font.pixelSize: 28
        font.bold: true
        color: Theme.textPrimary
    }
    Text {
        text: header.subtitle
        font.pixelSize: 13
        color: Theme.textSecondary
    }
}
