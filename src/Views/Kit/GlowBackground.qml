import QtQuick
import Dorv

// A soft accent glow, 380 across, centred at the top-right corner ("topTrailing": x = W + 60,
// y = −20) or in the upper middle ("center": 0.5 W, 0.35 H). It takes no pointer events.
Item {
    id: glow
    property string placement: "topTrailing"
    // True once the glow is drawn: until then the glow's area shows the plain background.
    property bool painted: false

    anchors.fill: parent
    enabled: false
    clip: true

    Canvas {
        width: 380
        height: 380
        x: (glow.placement === "center" ? 0.5 * glow.width : glow.width + 60) - 190
        y: (glow.placement === "center" ? 0.35 * glow.height : -20) - 190
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            const gradient = ctx.createRadialGradient(190, 190, 0, 190, 190, 190);
            gradient.addColorStop(0, Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.18));
            gradient.addColorStop(1, Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0));
            ctx.fillStyle = gradient;
            ctx.beginPath();
            ctx.arc(190, 190, 190, 0, 2 * Math.PI);
            ctx.fill();
            glow.painted = true;
        }
    }
}
