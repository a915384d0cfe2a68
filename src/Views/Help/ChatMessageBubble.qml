import QtQuick
import Dorv

// One message: the user's on the right, the assistant's on the left, an empty reply as the
// typing indicator, and the tool-call line under the bubble when the message carries one.
Item {
    id: bubble
    required property var message
    readonly property bool isUser: message.role === "user"
    readonly property bool isAssistant: message.role === "assistant"
    readonly property int gap: 48
    readonly property real maxBodyWidth: Math.max(0, width - (isUser || isAssistant ? gap : 0))

    objectName: "chatBubble." + message.role
    implicitHeight: column.implicitHeight

    Column {
        id: column
        spacing: 4
        x: bubble.isUser ? bubble.width - width : 0
        width: Math.min(bubble.maxBodyWidth, Math.max(body.width, toolLine.visible ? toolLine.implicitWidth : 0))

        Rectangle {
            id: body
            objectName: "chatBubble.body"
            width: bubble.message.isTyping ? typing.implicitWidth + 28
                                           : Math.min(bubble.maxBodyWidth, measure.implicitWidth + 20)
            height: bubble.message.isTyping ? typing.implicitHeight + 28 : label.implicitHeight + 20
            radius: 14
            color: bubble.isUser ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.15)
                                 : Qt.rgba(Theme.systemGray.r, Theme.systemGray.g, Theme.systemGray.b, 0.12)
            x: bubble.isUser ? column.width - width : 0

            TypingIndicator {
                id: typing
                visible: bubble.message.isTyping
                anchors.centerIn: parent
            }
            Text {
                id: measure
                visible: false
                text: bubble.message.text
                textFormat: Text.PlainText
                font: Theme.body
            }
            Text {
                id: label
                objectName: "chatBubble.text"
                visible: !bubble.message.isTyping
                x: 10
                y: 10
                width: body.width - 20
                text: bubble.message.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.body
                color: bubble.message.isInterrupted ? Theme.textSecondary : Theme.textPrimary
            }
        }

        Row {
            id: toolLine
            objectName: "chatBubble.toolCall"
            visible: bubble.message.hasToolCall
            spacing: 4
            x: bubble.isUser ? column.width - implicitWidth : 0
            DorvIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "lock.open"
                size: 11
                color: Theme.textSecondary
            }
            Text {
                text: bubble.message.toolCallText
                textFormat: Text.PlainText
                font: Theme.caption2
                color: Theme.textSecondary
            }
        }
    }
}
