import QtQuick
import QtQuick.Controls
import Dorv

// The Help tab: the conversation with the assistant over the composer; the common questions
// while the conversation is empty; the refresh button that clears the conversation.
Item {
    id: view
    property string userId: "anonymous"
    property ChatViewModel model: ChatViewModel { userId: view.userId }

    objectName: "chatView"
    implicitWidth: 800
    implicitHeight: 700

    Component.onCompleted: view.model.onAppear()

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Item {
        id: header
        width: parent.width
        height: 52

        Text {
            x: 20
            anchors.verticalCenter: parent.verticalCenter
            text: "Help"
            font: Theme.headline
            color: Theme.textPrimary
        }
        Rectangle {
            id: refresh
            objectName: "chatView.refresh"
            readonly property bool enabled_: !view.model.clearDisabled
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 30
            height: 30
            radius: 7
            color: refreshHover.hovered && enabled_ ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
            opacity: enabled_ ? 1 : 0.4
            Accessible.role: Accessible.Button
            Accessible.name: "Refresh chat"
            DorvIcon {
                anchors.centerIn: parent
                name: "arrow.clockwise"
                size: 16
                color: Theme.textPrimary
            }
            HoverHandler { id: refreshHover }
            TapHandler {
                enabled: refresh.enabled_
                onTapped: view.model.requestClear()
            }
        }
    }

    Rectangle {
        id: notice
        objectName: "chatView.notice"
        anchors.top: header.bottom
        width: parent.width
        visible: view.model.noticeText.length > 0
        height: visible ? noticeText.implicitHeight + 16 : 0
        color: view.model.noticeIsWarning ? Qt.rgba(1, 0.8, 0, 0.15) : Qt.rgba(1, 1, 1, 0.05)
        Text {
            id: noticeText
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 16)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: view.model.noticeText
            font: Theme.footnote
            color: Theme.textSecondary
        }
    }

    ListView {
        id: messages
        objectName: "chatView.messages"
        anchors.top: notice.bottom
        anchors.bottom: composer.top
        width: parent.width
        clip: true
        spacing: 8
        topMargin: 16
        bottomMargin: 16
        visible: !view.model.conversationEmpty
        model: view.model.messages
        ScrollBar.vertical: ScrollBar {}
        delegate: ChatMessageBubble {
            required property var modelData
            x: 20
            width: messages.width - 40
            message: modelData
        }
        Connections {
            target: view.model
            function onScrollToLastRequested() { Qt.callLater(() => messages.positionViewAtEnd()) }
        }
        // The bottom stays in view while a reply grows.
        onContentHeightChanged: if (atYEnd || view.model.isStreaming) positionViewAtEnd()
    }

    Flickable {
        objectName: "chatView.questions"
        anchors.top: notice.bottom
        anchors.bottom: composer.top
        width: parent.width
        visible: view.model.conversationEmpty
        clip: true
        contentHeight: faq.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        FAQListView {
            id: faq
            x: 20
            y: 16
            width: parent.width - 40
            model: view.model
            onSelected: (entryId) => view.model.selectFAQ(entryId)
            onStopSession: view.model.endSessionQuickAction()
        }
    }

    Item {
        id: composer
        objectName: "chatView.composer"
        anchors.bottom: parent.bottom
        width: parent.width
        height: field.height + 32

        Rectangle {
            id: field
            x: 16
            y: 16
            width: parent.width - 32 - send.width - 10
            height: Math.min(input.contentHeight, 4 * input.font.pixelSize * 1.3) + 24
            radius: 20
            color: Qt.rgba(1, 1, 1, 0.06)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.1)

            Flickable {
                id: inputScroller
                x: 14
                y: 12
                width: parent.width - 28
                height: parent.height - 24
                clip: true
                contentHeight: input.contentHeight
                boundsBehavior: Flickable.StopAtBounds
                TextEdit {
                    id: input
                    objectName: "chatView.input"
                    width: inputScroller.width
                    enabled: !view.model.composerDisabled
                    text: view.model.composer
                    onTextChanged: if (text !== view.model.composer) view.model.composer = text
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: 15
                    color: Theme.textPrimary
                    selectByMouse: true
                    Keys.onReturnPressed: (event) => {
                        if (event.modifiers & Qt.ShiftModifier) { event.accepted = false; return; }
                        view.model.submitComposer();
                    }
                    Keys.onEnterPressed: view.model.submitComposer()
                    onCursorRectangleChanged: {
                        if (cursorRectangle.y + cursorRectangle.height > inputScroller.contentY + inputScroller.height)
                            inputScroller.contentY = cursorRectangle.y + cursorRectangle.height - inputScroller.height;
                    }
                }
                Text {
                    visible: input.text.length === 0
                    text: "Ask a question…"
                    font.pixelSize: 15
                    color: Theme.textSecondary
                }
            }
        }

        Item {
            id: send
            objectName: "chatView.send"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: field.verticalCenter
            width: 32
            height: 32
            Accessible.role: Accessible.Button
            Accessible.name: "Send"
            DorvIcon {
                anchors.centerIn: parent
                name: "arrow.up.circle.fill"
                size: 32
                color: view.model.sendDisabled ? Qt.rgba(154 / 255, 154 / 255, 161 / 255, 0.5) : Theme.accent
            }
            TapHandler {
                enabled: !view.model.sendDisabled
                onTapped: view.model.submitComposer()
            }
        }
    }

    AlertDialog {
        objectName: "chatView.clearAlert"
        presented: view.model.showClearConfirm
        title: "Clear this conversation?"
        message: "This will remove all messages in this chat."
        buttons: [{ title: "Cancel", role: "cancel" }, { title: "Clear", role: "destructive" }]
        onTriggered: (index, role) => {
            if (role === "destructive") view.model.clearConversation();
            else view.model.cancelClear();
        }
    }
}
