import QtQuick
import QtQuick.Templates as T
import Dorv

// A button whose label (its first child, filling it) shrinks to `pressScale` and 85 % opacity
// while pressed, easing back with the press curve, and is drawn at half opacity while disabled. No
// background, padding or shape of its own.
T.AbstractButton {
    id: control
    property real pressScale: 1
    default property alias label: face.data
    readonly property Item labelItem: face.children.length > 0 ? face.children[0] : null

    padding: 0
    implicitWidth: labelItem ? labelItem.implicitWidth : 0
    implicitHeight: labelItem ? labelItem.implicitHeight : 0
    hoverEnabled: true

    contentItem: Item {
        id: face
        scale: control.down ? control.pressScale : 1
        opacity: !control.enabled ? 0.5 : control.down ? 0.85 : 1
        Behavior on scale { NumberAnimation { duration: Kit.pressDuration; easing: Kit.pressCurve } }
        Behavior on opacity { NumberAnimation { duration: Kit.pressDuration; easing: Kit.pressCurve } }
    }
}
