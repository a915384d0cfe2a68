import QtQuick
import Dorv

// Three muted dots pulsing one after another while a reply has no text yet.
Row {
    id: indicator
    property bool animating: false

    objectName: "typingIndicator"
    spacing: 5
    Accessible.name: "Thinking"
    Component.onCompleted: indicator.animating = true

    Repeater {
        model: 3
        Rectangle {
            id: dot
            required property int index
            width: 7
            height: 7
            radius: 3.5
            color: Qt.rgba(154 / 255, 154 / 255, 161 / 255, 1)
            opacity: 0.25

            SequentialAnimation on opacity {
                running: indicator.animating
                loops: Animation.Infinite
                PauseAnimation { duration: dot.index * 180 }
                SequentialAnimation {
                    loops: Animation.Infinite
                    NumberAnimation { from: 0.25; to: 1; duration: 500; easing.type: Easing.InOutQuad }
                    NumberAnimation { from: 1; to: 0.25; duration: 500; easing.type: Easing.InOutQuad }
                }
            }
        }
    }
}
