import QtQuick
import QtQuick.Controls
import Dorv

// The issue-report form: title, description, screenshots and the log note, with Cancel and
// Submit; the success and failure alerts.
Item {
    id: form
    objectName: "feedbackReportView"
    property FeedbackReportViewModel model

    implicitWidth: 500
    implicitHeight: 550
    // The least size the form is laid out at: its texts wrap, and its body scrolls between its
    // title and its buttons.
    readonly property int minimumWidth: 360
    readonly property int minimumHeight: 300

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Item {
        id: header
        width: parent.width
        height: 56
        Row {
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            DorvIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "exclamationmark.bubble.fill"
                size: 23
                color: Theme.accent
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Report an Issue"
                font.pixelSize: 22
                font.weight: Font.DemiBold
                color: Theme.textPrimary
            }
        }
    }

    Rectangle {
        id: topDivider
        anchors.top: header.bottom
        width: parent.width
        height: 1
        color: Theme.cardStroke
    }

    Flickable {
        id: scroller
        anchors.top: topDivider.bottom
        anchors.bottom: bottomDivider.top
        width: parent.width
        contentWidth: width
        contentHeight: groups.height + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

        Column {
            id: groups
            x: 16
            y: 16
            width: scroller.width - 32
            spacing: 20

            Column {
                width: parent.width
                spacing: 6
                Text { text: "Title"; font: Theme.headline; color: Theme.textPrimary }
                KitTextField {
                    objectName: "titleField"
                    width: parent.width
                    placeholderText: "Brief summary of the issue"
                    text: form.model ? form.model.title : ""
                    onTextEdited: form.model.title = text
                }
            }

            Column {
                width: parent.width
                spacing: 6
                Text { text: "Description"; font: Theme.headline; color: Theme.textPrimary }
                Text {
                    text: "Please describe what happened and steps to reproduce"
                    font: Theme.caption
                    color: Theme.textSecondary
                }
                Item {
                    width: parent.width
                    height: Math.max(120, descriptionEditor.implicitHeight)
                    KitTextArea {
                        id: descriptionEditor
                        objectName: "descriptionEditor"
                        anchors.fill: parent
                        text: form.model ? form.model.description : ""
                        onTextChanged: if (form.model && text !== form.model.description) form.model.description = text
                    }
                }
            }

            Column {
                width: parent.width
                spacing: 6
                Item {
                    width: parent.width
                    height: addButton.implicitHeight
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6
                        Text { text: "Screenshots"; font: Theme.headline; color: Theme.textPrimary }
                        Text {
                            anchors.baseline: parent.children[0].baseline
                            text: "(optional)"
                            font: Theme.caption
                            color: Theme.textSecondary
                        }
                    }
                    KitButton {
                        id: addButton
                        objectName: "addImageButton"
                        anchors.right: parent.right
                        iconName: "photo.badge.plus"
                        text: "Add Image"
                        onClicked: form.model.addImages()
                    }
                }
                Rectangle {
                    visible: !form.model || form.model.screenshotCount === 0
                    width: parent.width
                    height: emptyText.implicitHeight + 40
                    radius: 8
                    color: Theme.surface
                    Text {
                        id: emptyText
                        anchors.centerIn: parent
                        text: "No screenshots added"
                        font: Theme.caption
                        color: Theme.textSecondary
                    }
                }
                ListView {
                    objectName: "screenshotStrip"
                    visible: !!form.model && form.model.screenshotCount > 0
                    width: parent.width
                    height: 75 + 8 + 6
                    orientation: ListView.Horizontal
                    spacing: 12
                    clip: true
                    topMargin: 4 + 6
                    model: form.model ? form.model.screenshotSources : []
                    delegate: ScreenshotThumbnail {
                        required property string modelData
                        required property int index
                        source: modelData
                        onDeleted: form.model.deleteScreenshot(index)
                    }
                }
            }

            Rectangle {
                width: parent.width
                height: note.implicitHeight + 24
                radius: 8
                color: Qt.rgba(0.04, 0.52, 1, 0.1)
                Row {
                    id: note
                    x: 12
                    y: 12
                    spacing: 8
                    DorvIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "info.circle.fill"
                        size: 16
                        color: "#0a84ff"
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "App logs will be automatically included with your report."
                        font: Theme.caption
                        color: Theme.textSecondary
                    }
                }
            }
        }
    }

    Rectangle {
        id: bottomDivider
        anchors.bottom: footer.top
        width: parent.width
        height: 1
        color: Theme.cardStroke
    }

    Item {
        id: footer
        anchors.bottom: parent.bottom
        width: parent.width
        height: 56
        KitButton {
            objectName: "cancelButton"
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: "Cancel"
            onClicked: form.model.cancel()
        }
        KitButton {
            id: submitButton
            objectName: "submitButton"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            kind: "prominent"
            width: Math.max(implicitWidth, submitting.implicitWidth + 24)
            enabled: !!form.model && form.model.canSubmit
            text: form.model && form.model.isSubmitting ? "" : "Submit Report"
            onClicked: form.model.submit()
            Row {
                id: submitting
                anchors.centerIn: parent
                visible: !!form.model && form.model.isSubmitting
                spacing: 6
                BusyIndicator {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    running: parent.visible
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Submitting..."
                    font.pixelSize: 13
                    color: "white"
                }
            }
        }
    }

    Shortcut {
        sequence: "Ctrl+Escape"
        onActivated: form.model.cancel()
    }
    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: !!form.model && form.model.canSubmit
        onActivated: form.model.submit()
    }

    KitAlert {
        objectName: "successAlert"
        presented: !!form.model && form.model.showSuccess
        title: "Report Submitted"
        message: "Thank you for your feedback! We'll look into this issue."
        confirmTitle: "OK"
        closesItself: false
        closePolicy: Popup.NoAutoClose
        onConfirmed: form.model.acknowledgeSuccess()
    }
    KitAlert {
        objectName: "errorAlert"
        presented: !!form.model && form.model.showError
        title: "Submission Failed"
        message: "Failed to submit the report. Please try again later."
        confirmTitle: "OK"
        closesItself: false
        closePolicy: Popup.NoAutoClose
        onConfirmed: form.model.showError = false
    }
}
