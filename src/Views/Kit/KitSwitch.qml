import QtQuick
import QtQuick.Templates as T
import Dorv

// The platform's switch without a label: a capsule filled with the accent while on.
T.Switch {
    id: control
    implicitWidth: 38
    implicitHeight: 22
    padding: 0
    hoverEnabled: true
    opacity: enabled ? 1 : 0.4

    indicator: Rectangle {
        width: control.width
        height: control.height
        radius: height / 2
        color: control.checked ? Theme.accent : Qt.rgba(1, 1, 1, 0.16)
        Behavior on color { ColorAnimation { duration: Kit.pressDuration } }

        Rectangle {
            x: control.checked ? parent.width - width - 2 : 2
            y: 2
            width: parent.height - 4
            height: width
            radius: width / 2
            color: "white"
            Behavior on x { NumberAnimation { duration: Kit.pressDuration; easing: Kit.pressCurve } }
        }
    }
}
