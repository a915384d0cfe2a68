import QtQuick
import QtQuick.Window
import Dorv

// The issue-report window: titled and closable, 500 × 550, fixed where the desktop keeps it so.
// A tiling desktop may give it another size (on Wayland it asks for no minimum, which the
// compositor would crop): the form then scrolls within it.
Window {
    id: window
    objectName: "feedback"
    title: "Report an Issue"
    flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    width: 500
    height: 550
    minimumWidth: Kit.windowMinimum(500)
    maximumWidth: 500
    minimumHeight: Kit.windowMinimum(550)
    maximumHeight: 550
    color: Theme.background

    property FeedbackReportViewModel model

    WindowScroller {
        objectName: "feedback.scroller"
        anchors.fill: parent
        minimumContentWidth: form.minimumWidth
        minimumContentHeight: form.minimumHeight

        FeedbackReportView {
            id: form
            anchors.fill: parent
            model: window.model
        }
    }
}
