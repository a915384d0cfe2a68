import QtQuick
import QtQuick.Window
import Dorv

// The issue-report window: titled and closable, fixed at 500 × 550.
Window {
    id: window
    objectName: "feedback"
    title: "Report an Issue"
    flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    width: 500
    height: 550
    minimumWidth: 500
    maximumWidth: 500
    minimumHeight: 550
    maximumHeight: 550
    color: Theme.background

    property FeedbackReportViewModel model

    FeedbackReportView {
        anchors.fill: parent
        model: window.model
    }
}
