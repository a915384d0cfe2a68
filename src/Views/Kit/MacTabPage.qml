import QtQuick
import QtQuick.Controls
import Dorv

// The page body of the feature and settings pages: the page colour and glow, and a vertical
// scroll of the content column, 24 apart and padded 24, at most 680 wide (padding included),
// centred.
Item {
    id: page
    default property alias content: column.data

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    GlowBackground {
        placement: "topTrailing"
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.height + 2 * Theme.pageSpacing
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Column {
            id: column
            readonly property real outerWidth: Math.min(Theme.pageMaxWidth, scroller.width)
            x: (scroller.width - outerWidth) / 2 + Theme.pageSpacing
            y: Theme.pageSpacing
            width: outerWidth - 2 * Theme.pageSpacing
            spacing: Theme.pageSpacing
        }
    }
}
