import QtQuick
import Dorv

// A track circle at 14 % of `tint` and an arc from twelve o'clock, clockwise, to the progress.
// The arc moves in steps of about two pixels of its length and is painted once per step: a clock
// that nudges the progress every second redraws it only when the picture changes. Each step
// redraws the whole window, so steps finer than the eye sees are not taken. A step or two
// goes straight; a larger change (the first value, an extension) plays the progress spring.
Item {
    id: ring
    property real progress: 0
    property real lineWidth: 6
    property color tint: Theme.accent

    readonly property real radius: Math.min(width, height) / 2 - lineWidth / 2
    readonly property int steps: Math.max(64, Math.round(Math.PI * radius))
    readonly property real target: Math.round(Kit.progressRingTrim(progress) * steps) / steps
    // The arc as drawn.
    property real trim: 0
    property bool completed: false

    Component.onCompleted: {
        trim = target;
        completed = true;
    }
    onTargetChanged: {
        if (travel.running ? travel.to === target : trim === target)
            return;
        if (!completed || Math.abs(target - trim) * steps <= 2) {
            travel.stop();
            trim = target;
            return;
        }
        travel.from = trim;
        travel.to = target;
        travel.restart();
    }

    NumberAnimation {
        id: travel
        target: ring
        property: "trim"
        duration: Kit.progressDuration
        easing: Kit.progressCurve
    }

    onTrimChanged: canvas.requestPaint()
    onTintChanged: canvas.requestPaint()
    onLineWidthChanged: canvas.requestPaint()

    Canvas {
        id: canvas
        anchors.fill: parent
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            const r = ring.radius;
            if (r <= 0)
                return;
            const cx = width / 2, cy = height / 2;
            ctx.lineWidth = ring.lineWidth;
            ctx.strokeStyle = Qt.rgba(ring.tint.r, ring.tint.g, ring.tint.b, 0.14);
            ctx.lineCap = "butt";
            ctx.beginPath();
            ctx.arc(cx, cy, r, 0, 2 * Math.PI);
            ctx.stroke();
            ctx.strokeStyle = ring.tint;
            ctx.lineCap = "round";
            ctx.beginPath();
            ctx.arc(cx, cy, r, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * Math.min(ring.trim, 1));
            ctx.stroke();
        }
    }
}
