import QtQuick
import Dorv

// Placed inside the item it animates: the item starts invisible 12 lower and rises and fades
// in on the appear spring, `index` × 60 ms after it first appears. Once shown it stays shown.
Item {
    id: appear
    property Item target: parent
    property int index: 0
    property bool shown: false

    property real progress: shown ? 1 : 0
    Behavior on progress { NumberAnimation { duration: Kit.appearDuration; easing: Kit.appearCurve } }

    visible: false
    width: 0
    height: 0

    Translate {
        id: shift
        y: 12 * (1 - appear.progress)
    }

    Timer {
        id: delay
        interval: Kit.staggeredAppearDelay(appear.index)
        onTriggered: appear.shown = true
    }

    Component.onCompleted: {
        if (!target)
            return;
        target.opacity = Qt.binding(() => Math.min(1, Math.max(0, appear.progress)));
        target.transform = [shift];
        if (!shown)
            delay.start();
    }
}
