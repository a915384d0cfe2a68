import QtQuick
import Dorv

// One section of the voice editor: its controls in a column on the warm card, 14 points in.
Item {
    default property alias content: column.data
    implicitHeight: column.implicitHeight + 28
    WarmCardModifier { anchors.fill: parent; radius: 16 }
    Column {
        id: column
        x: 14
        y: 14
        width: parent.width - 28
        spacing: 8
    }
}
