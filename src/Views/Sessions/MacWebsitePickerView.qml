import QtQuick
import QtQuick.Controls
import Dorv

// The schedule form's website picker, 500 by 500. It edits the form's list live: every change
// reports `selectedWebsitesEdited`, and "Done" only reports `dismiss`.
Rectangle {
    id: root
    // The form's list; a picker made without one keeps its model's.
    property var selectedWebsites
    // Made here unless the presenter gives one.
    property MacWebsitePickerViewModel model: ownModel.createObject(root)
    signal selectedWebsitesEdited(var selectedWebsites)
    signal dismiss()

    Component {
        id: ownModel
        MacWebsitePickerViewModel {}
    }

    width: 500
    height: 500
    color: Theme.background

    Binding {
        target: root.model
        property: "selectedWebsites"
        value: root.selectedWebsites
        when: root.selectedWebsites !== undefined
    }
    Connections {
        target: root.model
        function onSelectedWebsitesEdited(websites) { root.selectedWebsitesEdited(websites) }
    }

    Shortcut {
        sequence: "Ctrl+Return"
        onActivated: root.dismiss()
    }

    Column {
        id: content
        anchors.fill: parent

        Item {
            width: parent.width
            height: 60
            Text {
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: "Websites to Dorv"
                font.pixelSize: 22
                font.bold: true
                color: Theme.textPrimary
            }
            KitButton {
                objectName: "macWebsitePicker.doneButton"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: "Done"
                onClicked: root.dismiss()
            }
        }

        Rectangle { width: parent.width; height: 1; color: Qt.rgba(1, 1, 1, 0.1) }

        Item {
            width: parent.width
            height: entry.height + 32
            WebsiteEntryField {
                id: entry
                x: 16
                y: 16
                width: parent.width - 32
                fieldName: "macWebsitePicker.input"
                buttonName: "macWebsitePicker.addButton"
                placeholder: root.model.placeholder
                value: root.model.newWebsite
                errorMessage: root.model.errorMessage
                canAdd: root.model.canAddWebsite
                plusTint: Theme.accent
                plusSize: 16
                onEdited: (text) => root.model.newWebsite = text
                onSubmitted: root.model.addWebsite()
            }
        }

        Row {
            objectName: "macWebsitePicker.suggestions"
            x: 16
            spacing: 8
            Repeater {
                model: root.model.suggestions
                QuickDurationChip {
                    required property var modelData
                    objectName: "macWebsitePicker.suggestion." + modelData.domain
                    text: modelData.domain
                    // The kit draws a disabled chip at half opacity.
                    enabled: modelData.enabled
                    onClicked: root.model.addSuggestedWebsite(modelData.domain)
                }
            }
        }

        Item { width: parent.width; height: 16 }
        Rectangle { width: parent.width; height: 1; color: Qt.rgba(1, 1, 1, 0.1) }

        Item {
            id: listArea
            width: parent.width
            height: root.height - y

            Text {
                objectName: "macWebsitePicker.empty"
                anchors.centerIn: parent
                visible: root.model.selectedWebsites.length === 0
                text: "No websites selected"
                font: Theme.body
                color: Theme.textSecondary
            }

            ListView {
                id: list
                anchors.fill: parent
                anchors.margins: 8
                clip: true
                visible: root.model.selectedWebsites.length > 0
                model: root.model.selectedWebsites
                ScrollBar.vertical: ScrollBar {}
                delegate: Item {
                    id: row
                    required property string modelData
                    width: list.width
                    height: 36
                    Row {
                        anchors.left: parent.left
                        anchors.leftMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 10
                        DorvIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "globe"
                            size: 16
                            color: Theme.accent
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.modelData
                            font: Theme.body
                            color: Theme.textPrimary
                        }
                    }
                    PlainIconButton {
                        objectName: "macWebsitePicker.remove." + row.modelData
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        systemName: "minus.circle.fill"
                        iconSize: 16
                        tint: Theme.systemRed
                        onClicked: root.model.removeWebsite(row.modelData)
                    }
                }
            }
        }
    }
}
