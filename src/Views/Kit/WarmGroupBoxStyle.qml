import QtQuick
import Dorv

// A captioned group of settings in the warm card look: the caption at 13 semibold with
// kerning 0.6 over the content, 10 apart, padded 14, across the full width offered.
Item {
    id: box
    property string title
    default property alias content: body.data

    width: parent ? parent.width : implicitWidth
    implicitHeight: stack.implicitHeight + 28

    WarmCardModifier {
        anchors.fill: parent
        radius: Theme.groupBoxRadius
    }

    Column {
        id: stack
        x: 14
        y: 14
        width: box.width - 28
        spacing: 10
        SectionLabel {
            text: box.title
        }
        Column {
            id: body
            width: parent.width
            spacing: 8
        }
    }
}
