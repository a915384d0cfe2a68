import QtQuick
import Dorv

// Equal segments bound to one value: `options` is a list of {value, label}; pressing a segment
// sets `selection` (the caller binds back to it). Every option equal to `selection` is shown
// selected.
Rectangle {
    id: picker
    property var selection
    property var options: []
    signal picked(var value)

    implicitWidth: 200
    implicitHeight: 28
    height: 28
    radius: 7
    color: Qt.rgba(1, 1, 1, 0.08)
    opacity: enabled ? 1 : 0.4

    Row {
        id: row
        anchors.fill: parent
        anchors.margins: 2
        spacing: 2

        Repeater {
            model: picker.options
            delegate: Rectangle {
                id: segment
                required property var modelData
                required property int index
                readonly property bool isSelected: modelData.value === picker.selection
                objectName: "segment." + index
                width: picker.options.length > 0
                       ? (row.width - row.spacing * (picker.options.length - 1)) / picker.options.length : 0
                height: row.height
                radius: 5
                color: isSelected ? Theme.accent : "transparent"

                // A label wider than its segment (the bold selected one first) is drawn smaller,
                // not cut.
                Text {
                    anchors.fill: parent
                    anchors.leftMargin: 6
                    anchors.rightMargin: 6
                    anchors.topMargin: 4
                    anchors.bottomMargin: 4
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    text: segment.modelData.label
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 9
                    font.pixelSize: 13
                    font.weight: segment.isSelected ? Font.DemiBold : Font.Normal
                    color: segment.isSelected ? "white" : Theme.textPrimary
                }

                TapHandler {
                    onTapped: {
                        picker.selection = segment.modelData.value;
                        picker.picked(segment.modelData.value);
                    }
                }
                PointingHandCursor {}
            }
        }
    }
}
