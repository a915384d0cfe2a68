import QtQuick
import Dorv

// One section of a grouped settings form: an optional header over a card of rows.
Column {
    id: section
    property string title
    default property alias rows: body.data

    width: parent ? parent.width : implicitWidth
    spacing: 6

    Text {
        visible: section.title.length > 0
        leftPadding: 4
        text: section.title
        font: Theme.subheadline
        color: Theme.textSecondary
    }

    Item {
        width: section.width
        height: body.implicitHeight + 20

        Rectangle {
            anchors.fill: parent
            radius: 8
            color: Qt.rgba(1, 1, 1, 0.05)
            border.width: 1
            border.color: Theme.cardStroke
        }

        Column {
            id: body
            x: 12
            y: 10
            width: parent.width - 24
            spacing: 8
        }
    }
}
