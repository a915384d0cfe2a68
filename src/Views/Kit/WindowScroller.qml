import QtQuick
import QtQuick.Controls
import Dorv

// A window's content, laid out at no less than the size it needs and scrolled within a window
// smaller than that (a tiling desktop or a small screen may make it so), each way it does not
// fit: every control stays within reach. Its children fill the laid-out page.
Flickable {
    id: scroller
    // The size the content needs; 0 lays it out at the window's width or height.
    property real minimumContentWidth: 0
    property real minimumContentHeight: 0
    default property alias content: page.data

    contentWidth: Math.max(width, minimumContentWidth)
    contentHeight: Math.max(height, minimumContentHeight)
    boundsBehavior: Flickable.StopAtBounds
    interactive: contentWidth > width || contentHeight > height
    clip: interactive
    ScrollBar.horizontal: ScrollBar {
        policy: scroller.contentWidth > scroller.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    }
    ScrollBar.vertical: ScrollBar {
        policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    }

    Item {
        id: page
        objectName: scroller.objectName + ".page"
        width: scroller.contentWidth
        height: scroller.contentHeight
    }
}
