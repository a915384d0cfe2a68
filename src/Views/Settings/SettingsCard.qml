import QtQuick
import Dorv

// A titled settings card: the caption over the card, 10 apart; the rows stacked without
// spacing, padded 14 at the sides and 4 above and below, on the warm card with radius 16.
Column {
    id: card
    property string title
    default property alias rows: body.data

    width: parent ? parent.width : implicitWidth
    spacing: 10

    SectionLabel {
        text: card.title
    }

    Item {
        width: card.width
        height: body.implicitHeight + 8

        WarmCardModifier {
            anchors.fill: parent
            radius: 16
        }

        Column {
            id: body
            x: 14
            y: 4
            width: parent.width - 28
        }
    }
}
