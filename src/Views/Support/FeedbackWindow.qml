import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Dorv

// The issue report: a title and what happened, sent with the captured log.
Window {
    id: window
    objectName: "feedback"
    title: "Report Issue"
    flags: Qt.Dialog
    width: 520
    height: 420
    color: Theme.background

    property SupportWindowModel model
    property string status: ""

    Column {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 12

        Text {
            text: "Report an Issue"
            color: Theme.textPrimary
            font.pixelSize: 20
            font.weight: Font.DemiBold
        }

        TextField {
            id: titleField
            width: parent.width
            placeholderText: "Title"
        }

        TextArea {
            id: description
            width: parent.width
            height: 200
            wrapMode: TextEdit.Wrap
            placeholderText: "What happened?"
            background: Rectangle { color: Theme.surface; radius: 6 }
        }

        Row {
            spacing: 12
            Button {
                text: "Send Report"
                enabled: titleField.text.length > 0
                onClicked: {
                    const sent = window.model && window.model.submitFeedback(titleField.text, description.text)
                    window.status = sent ? "Thank you — your report was saved for sending." : "The report could not be saved."
                    if (sent) {
                        titleField.text = ""
                        description.text = ""
                    }
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: window.status
                color: Theme.textSecondary
            }
        }
    }
}
