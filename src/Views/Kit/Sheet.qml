import QtQuick
import QtQuick.Controls
import Dorv

// A modal sheet over the window, centred and dimming the whole window behind it. It never
// closes itself: the presenter binds `presented` and clears it in the sheet's actions; Escape
// reports `dismissed`.
// Its one visual child (a view, or a Loader of one) keeps the size it gives itself, by
// width and height or implicitly; the sheet takes that size, keeps `margin` from the window's
// edges and scrolls its content inside when the window is smaller. A view with fixed title and
// buttons instead fits its height to `roomHeight` and scrolls its own body; a view that can lay
// itself out narrower fits its width to `roomWidth` (a tiled window may be narrower than the
// main window's minimum). Each opening starts at the top.
// A sheet opened from another keeps the page behind both out of reach; the one below lets go
// of its own hold meanwhile, since two held at once leave the wheel to neither.
Popup {
    id: sheet
    property bool presented: false
    // Sheets open over this one, and the one this one opened over.
    property int coveredBy: 0
    property var under: null
    readonly property int margin: 24
    // The width and height the window leaves for the content.
    readonly property real roomWidth: parent ? Math.max(0, parent.width - 2 * margin) : 0
    readonly property real roomHeight: parent ? Math.max(0, parent.height - 2 * margin) : 0
    default property alias body: frame.data
    readonly property Item shownItem: frame.children.length > 0 ? frame.children[0] : null
    signal dismissed()

    onPresentedChanged: presented ? sheet.open() : sheet.close()
    Component.onCompleted: if (presented) sheet.open()
    parent: Overlay.overlay
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    width: Math.max(0, Math.min(frame.width, parent ? parent.width - 2 * margin : frame.width))
    height: Math.max(0, Math.min(frame.height, parent ? parent.height - 2 * margin : frame.height))
    modal: coveredBy === 0
    dim: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    onClosed: {
        if (under && under.coveredBy !== undefined)
            under.coveredBy -= 1;
        under = null;
        if (presented)
            sheet.dismissed();
    }
    onAboutToShow: {
        scroller.contentX = 0;
        scroller.contentY = 0;
        under = Kit.enclosingPopup(sheet);
        if (under && under.coveredBy !== undefined)
            under.coveredBy += 1;
    }

    contentItem: Flickable {
        id: scroller
        objectName: "sheet.scroller"
        clip: true
        contentWidth: frame.width
        contentHeight: frame.height
        boundsBehavior: Flickable.StopAtBounds
        // Dragging would fight text selection and sliders; the wheel and the bars scroll.
        interactive: false
        ScrollBar.vertical: ScrollBar {
            policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }
        ScrollBar.horizontal: ScrollBar {
            policy: scroller.contentWidth > scroller.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }
        // Under the content, so that what scrolls itself goes first. Either wheel, or Shift with
        // the usual one for sideways; a turn the sheet cannot follow stops here, not in the page
        // behind.
        MouseArea {
            objectName: "sheet.wheel"
            width: scroller.contentWidth
            height: scroller.contentHeight
            acceptedButtons: Qt.NoButton
            onWheel: wheel => {
                const sideways = (wheel.modifiers & Qt.ShiftModifier) && wheel.angleDelta.x === 0
                const dx = sideways ? wheel.angleDelta.y : wheel.angleDelta.x
                const dy = sideways ? 0 : wheel.angleDelta.y
                scroller.contentY = Math.max(0, Math.min(scroller.contentHeight - scroller.height,
                                                         scroller.contentY - dy / 2));
                scroller.contentX = Math.max(0, Math.min(scroller.contentWidth - scroller.width,
                                                         scroller.contentX - dx / 2));
            }
        }

        Item {
            id: frame
            width: sheet.shownItem ? sheet.shownItem.width : 0
            height: sheet.shownItem ? sheet.shownItem.height : 0
        }
    }

    background: Rectangle {
        radius: 12
        color: Theme.background
        border.width: 1
        border.color: Theme.sheetEdge
    }
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.45) }
    Overlay.modeless: Rectangle { color: Qt.rgba(0, 0, 0, 0.45) }
}
