import QtQuick
import QtQuick.Controls
import Dorv

// One slider row of the voice editor: the caption in a 60-point column, the slider, and the
// value text right-aligned in a 64-point column, so rows line up.
Item {
    id: row
    property string title
    property real value
    property real from: 0
    property real to: 1
    property real stepSize: 1
    property string label
    signal moved(real value)

    implicitHeight: Math.max(slider.implicitHeight, 22)

    Text {
        anchors.verticalCenter: parent.verticalCenter
        width: 60
        text: row.title
        font.pixelSize: 12
        color: Theme.textSecondary
        elide: Text.ElideRight
    }
    Slider {
        id: slider
        objectName: "labeledSlider." + row.title
        x: 60
        width: row.width - 124
        anchors.verticalCenter: parent.verticalCenter
        from: row.from
        to: row.to
        stepSize: row.stepSize
        snapMode: Slider.SnapAlways
        palette.dark: Theme.accent
        palette.highlight: Theme.accent
        value: row.value
        onMoved: row.moved(value)
    }
    Text {
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 64
        horizontalAlignment: Text.AlignRight
        text: row.label
        font: Theme.caption
        color: Theme.textSecondary
    }
}
