import QtQuick
import Dorv

// The common questions shown while the conversation is empty: the heading, the one-tap request
// to end a session when offered, and the four most used help questions.
Column {
    id: list
    required property ChatViewModel model
    signal selected(string entryId)
    signal stopSession()

    objectName: "faqList"
    spacing: 12
    onVisibleChanged: if (visible) list.model.refreshCatalogue()

    Text {
        text: "Common questions"
        font: Theme.headline
        color: Theme.textPrimary
    }

    component QuestionRow: Item {
        id: row
        property string symbol
        property string label
        signal chosen()
        height: Math.max(rowIcon.height, rowText.implicitHeight) + 4

        DorvIcon {
            id: rowIcon
            x: 0
            anchors.verticalCenter: parent.verticalCenter
            name: row.symbol
            size: 12
            color: Theme.textSecondary
        }
        Text {
            id: rowText
            x: rowIcon.width + 6
            width: row.width - x
            anchors.verticalCenter: parent.verticalCenter
            text: row.label
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.body
            color: Theme.textPrimary
        }
        PointingHandCursor {}
        TapHandler {
            onTapped: row.chosen()
        }
    }

    QuestionRow {
        objectName: "faqList.endSession"
        width: list.width
        visible: list.model.offersEndSession
        symbol: "stop.circle"
        label: "End my focus session early"
        onChosen: list.stopSession()
    }

    Text {
        objectName: "faqList.empty"
        visible: list.model.catalogueEmpty
        text: "No FAQs yet."
        font: Theme.footnote
        color: Theme.textSecondary
    }

    Repeater {
        model: list.model.commonQuestions
        QuestionRow {
            required property var modelData
            objectName: "faqList.question." + modelData.id
            width: list.width
            symbol: "chevron.right"
            label: modelData.question
            onChosen: list.selected(modelData.id)
        }
    }
}
