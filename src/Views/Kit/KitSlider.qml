import QtQuick
import QtQuick.Templates as T
import Dorv

// The kit's horizontal slider: a thin track filled with the accent up to a white knob.
T.Slider {
    id: control
    implicitWidth: 120
    implicitHeight: 20
    padding: 0
    hoverEnabled: true

    background: Rectangle {
        objectName: "kitSlider.track"
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        width: control.availableWidth
        height: 4
        radius: 2
        color: Qt.rgba(1, 1, 1, 0.16)
        Rectangle {
            objectName: "kitSlider.fill"
            width: control.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: control.enabled ? Theme.accent : Theme.textSecondary
        }
    }

    handle: Rectangle {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + (control.availableHeight - height) / 2
        width: 14
        height: 14
        radius: 7
        color: control.pressed ? Theme.cardFill : "white"
        border.width: 1
        border.color: Qt.rgba(0, 0, 0, 0.25)
    }
}
