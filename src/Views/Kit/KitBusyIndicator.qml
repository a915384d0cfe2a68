import QtQuick
import QtQuick.Templates as T
import Dorv

// The kit's activity indicator: an accent arc turning on its faint ring, plain on the dark theme.
T.BusyIndicator {
    id: control
    implicitWidth: 20
    implicitHeight: 20
    padding: 0

    contentItem: ProgressRing {
        id: ring
        objectName: "kitBusyIndicator.ring"
        visible: control.running
        progress: 0.3
        lineWidth: Math.max(2, Math.round(control.width / 8))
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: control.running && control.visible
        }
    }
}
