import QtQuick
import Dorv

// Placed inside the item it scales: `pressScale` while `pressed`, 1 otherwise, eased with the
// press curve. For press states that come from a gesture rather than a button.
Item {
    id: effect
    property Item target: parent
    property bool pressed: false
    property real pressScale: 0.96

    property real currentScale: pressed ? pressScale : 1
    Behavior on currentScale { NumberAnimation { duration: Kit.pressDuration; easing: Kit.pressCurve } }

    visible: false
    width: 0
    height: 0

    Component.onCompleted: if (target) target.scale = Qt.binding(() => effect.currentScale)
}
