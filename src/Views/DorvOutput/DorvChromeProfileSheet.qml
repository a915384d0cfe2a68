import QtQuick
import QtQuick.Controls
import Dorv

// The new browser instance sheet: start empty or from a copy of one of the user's profiles,
// name it, and add it; a failure stays on the sheet for another try.
Rectangle {
    id: sheet
    property DorvChromeProfileSheetModel model: DorvChromeProfileSheetModel {}
    signal dismiss()

    objectName: "dorvOutput.profileSheetView"
    implicitWidth: 460
    implicitHeight: content.implicitHeight + 40
    width: implicitWidth
    height: implicitHeight
    color: Theme.background
    Component.onCompleted: sheet.model.load()

    Connections {
        target: sheet.model
        function onDismissRequested() { sheet.dismiss() }
    }

    Column {
        id: content
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 12

        Text {
            text: "Add a Chrome Profile"
            font.pixelSize: 17
            font.bold: true
            color: Theme.textPrimary
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: "This runs as a separate copy of Chrome with storage of its own, which is what lets it have an audio output of its own. Copy one of your existing profiles into it to keep your logins, extensions and tabs."
            font: Theme.caption
            color: Theme.textSecondary
        }
        SectionLabel { text: "Start from" }
        Item {
            width: parent.width
            height: sources.height
            WarmCardModifier { anchors.fill: parent; radius: 16 }
            Column {
                id: sources
                width: parent.width
                Repeater {
                    model: sheet.model.sourceRows
                    delegate: Column {
                        id: source
                        required property var modelData
                        required property int index
                        width: sources.width
                        Rectangle { visible: source.index > 0; width: parent.width; height: 1; color: Theme.cardStroke }
                        Item {
                            objectName: "dorvOutput.source." + source.modelData.title
                            width: parent.width
                            height: texts.implicitHeight + 14
                            Row {
                                x: 10
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 10
                                DorvIcon {
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: source.modelData.selected ? "checkmark.circle.fill" : "circle"
                                    size: 14
                                    color: source.modelData.selected ? Theme.accent : Theme.textSecondary
                                }
                                Column {
                                    id: texts
                                    spacing: 1
                                    Text { text: source.modelData.title; font.pixelSize: 13; color: Theme.textPrimary }
                                    Text {
                                        visible: source.modelData.subtitle.length > 0
                                        text: source.modelData.subtitle
                                        font: Theme.caption
                                        color: Theme.textSecondary
                                    }
                                }
                            }
                            TapHandler { onTapped: sheet.model.select(source.modelData.index) }
                            HoverHandler { cursorShape: Qt.PointingHandCursor }
                        }
                    }
                }
            }
        }
        KitTextField {
            objectName: "dorvOutput.profileName"
            width: parent.width
            placeholderText: "Profile name, e.g. Work"
            text: sheet.model.name
            onTextEdited: sheet.model.name = text
            onAccepted: sheet.model.create()
        }
        Text {
            objectName: "dorvOutput.profileError"
            visible: sheet.model.errorMessage.length > 0
            width: parent.width
            wrapMode: Text.Wrap
            text: sheet.model.errorMessage
            font: Theme.caption
            color: Theme.systemOrange
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: "Copying is instant and costs no extra disk space. Your original profile isn't touched, but quit Chrome first so the copy is taken cleanly."
            font: Theme.caption
            color: Theme.textSecondary
        }
        Item {
            width: parent.width
            height: buttons.implicitHeight
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                visible: sheet.model.isWorking
                KitBusyIndicator { width: 16; height: 16; running: sheet.model.isWorking }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Copying profile…"
                    font: Theme.caption
                    color: Theme.textSecondary
                }
            }
            Row {
                id: buttons
                anchors.right: parent.right
                spacing: 8
                KitButton {
                    objectName: "dorvOutput.profileCancel"
                    text: "Cancel"
                    enabled: !sheet.model.isWorking
                    onClicked: sheet.dismiss()
                }
                KitButton {
                    objectName: "dorvOutput.profileAdd"
                    kind: "prominent"
                    text: "Add"
                    enabled: sheet.model.canAdd
                    onClicked: sheet.model.create()
                }
            }
        }
    }
}
