import QtQuick
import Dorv

// A track circle at 14 % of `tint` and an arc from twelve o'clock, clockwise, to the progress.
Item {
    id: ring
    property real progress: 0
    property real lineWidth: 6
    property color tint: Theme.accent

    property real trim: Kit.progressRingTrim(progress)
    Behavior on trim { NumberAnimation { duration: Kit.progressDuration; easing: Kit.progressCurve } }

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
            const r = Math.min(width, height) / 2 - ring.lineWidth / 2;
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
