import QtQuick
import Dorv

// Thirty bars sharing the width: a bar is lit while the level is above its threshold, green,
// then yellow, then red from left to right.
Row {
    id: bars
    property real level: 0

    objectName: "audioLevelView"
    spacing: 2

    Repeater {
        model: 30
        delegate: Rectangle {
            required property int index
            readonly property bool lit: NoiseStyle.isBarLit(bars.level, index)
            objectName: "audioLevelView.bar" + index
            width: (bars.width - 29 * bars.spacing) / 30
            height: bars.height
            radius: 2
            color: lit ? NoiseStyle.barColor(index)
                       : Qt.rgba(Theme.systemGray.r, Theme.systemGray.g, Theme.systemGray.b, 0.2)
            Behavior on color { ColorAnimation { duration: 50; easing.type: Easing.OutQuad } }
        }
    }
}
