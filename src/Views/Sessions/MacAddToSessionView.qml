import QtQuick
import QtQuick.Controls
import Dorv

// "Add to Session", 440 by 560: installed apps and typed websites for a running session.
// "Add" reports `add` with the ticked apps and the added websites, "Cancel" `dismiss`; the
// presenter closes the sheet either way.
Rectangle {
    id: root
    // What the session already blocks; a sheet made by the detail sheet has them in its model.
    property var existingApps
    property var existingWebsites
    // Made here unless the presenter gives one.
    property MacAddToSessionViewModel model: ownModel.createObject(root)
    signal add(var apps, var websites)
    signal dismiss()

    Component {
        id: ownModel
        MacAddToSessionViewModel {}
    }

    width: 440
    height: 560
    color: Theme.background

    Binding {
        target: root.model
        property: "existingApps"
        value: root.existingApps
        when: root.existingApps !== undefined
    }
    Binding {
        target: root.model
        property: "existingWebsites"
        value: root.existingWebsites
        when: root.existingWebsites !== undefined
    }
    Connections {
        target: root.model
        function onAddRequested(apps, websites) { root.add(apps, websites) }
        function onDismissRequested() { root.dismiss() }
    }
    Component.onCompleted: root.model.loadApps()
    Component.onDestruction: root.model.disappear()

    Shortcut {
        sequence: "Ctrl+Return"
        enabled: root.model.canAdd
        onActivated: root.model.add()
    }
    Shortcut {
        sequence: "Ctrl+Escape"
        onActivated: root.model.cancel()
    }

    Item {
        id: header
        width: parent.width
        height: 60
        Text {
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: "Add to Session"
            font.pixelSize: 20
            font.bold: true
            color: Theme.textPrimary
        }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            KitButton {
                objectName: "macAddToSession.cancel"
                text: "Cancel"
                onClicked: root.model.cancel()
            }
            KitButton {
                objectName: "macAddToSession.add"
                kind: "prominent"
                tint: Theme.accent
                text: "Add"
                enabled: root.model.canAdd
                onClicked: root.model.add()
            }
        }
    }
    Rectangle {
        id: divider
        anchors.top: header.bottom
        width: parent.width
        height: 1
        color: Qt.rgba(1, 1, 1, 0.1)
    }

    Column {
        id: content
        anchors.top: divider.bottom
        anchors.topMargin: 16
        x: 16
        width: parent.width - 32
        spacing: 14

        SectionLabel { text: "Websites" }

        WebsiteEntryField {
            width: parent.width
            fieldName: "macAddToSession.websiteInput"
            buttonName: "macAddToSession.addWebsite"
            placeholder: root.model.placeholder
            value: root.model.newWebsite
            errorMessage: root.model.errorMessage
            canAdd: root.model.canAddWebsite
            plusTint: Theme.systemGreen
            plusSize: 17
            onEdited: (text) => root.model.newWebsite = text
            onSubmitted: root.model.addWebsite()
        }

        Flickable {
            objectName: "macAddToSession.chips"
            visible: root.model.addedWebsites.length > 0
            width: parent.width
            height: 26
            contentWidth: chips.width
            flickableDirection: Flickable.HorizontalFlick
            clip: true
            Row {
                id: chips
                spacing: 6
                Repeater {
                    model: root.model.addedWebsites
                    Rectangle {
                        id: chip
                        required property string modelData
                        objectName: "macAddToSession.chip"
                        width: chipRow.width + 20
                        height: chipRow.height + 10
                        radius: height / 2
                        color: Theme.accentTint
                        Row {
                            id: chipRow
                            anchors.centerIn: parent
                            spacing: 4
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: chip.modelData
                                font.pixelSize: 12
                                font.weight: Font.DemiBold
                                color: Theme.accent
                            }
                            PlainIconButton {
                                anchors.verticalCenter: parent.verticalCenter
                                implicitWidth: 12
                                implicitHeight: 12
                                systemName: "xmark"
                                iconSize: 9
                                tint: Theme.accent
                                onClicked: root.model.removeWebsite(chip.modelData)
                            }
                        }
                    }
                }
            }
        }

        SectionLabel { text: "Applications" }

        KitTextField {
            width: parent.width
            placeholderText: "Search apps..."
            text: root.model.searchText
            onTextEdited: root.model.searchText = text
        }
    }

    Item {
        anchors.top: content.bottom
        anchors.topMargin: 14
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        x: 16
        width: parent.width - 32

        BusyIndicator {
            objectName: "macAddToSession.spinner"
            anchors.centerIn: parent
            visible: root.model.isLoadingApps
            running: visible
        }
        ListView {
            id: list
            objectName: "macAddToSession.appList"
            anchors.fill: parent
            clip: true
            visible: !root.model.isLoadingApps
            model: root.model.filteredApps
            ScrollBar.vertical: ScrollBar {}
            delegate: Item {
                id: row
                required property var modelData
                objectName: "macAddToSession.app." + modelData.name
                width: list.width
                height: 26 + 4 + 8
                Row {
                    anchors.left: parent.left
                    anchors.leftMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 10
                    AppIconImage {
                        anchors.verticalCenter: parent.verticalCenter
                        source: row.modelData.icon
                        size: 26
                        fallbackSize: 18
                    }
                    Text {
                        objectName: "macAddToSession.appName"
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.modelData.name
                        font: Theme.body
                        color: row.modelData.isExisting ? Theme.textSecondary : Theme.textPrimary
                    }
                }
                Text {
                    objectName: "macAddToSession.dorved"
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.modelData.isExisting
                    text: "Dorved"
                    font: Theme.caption
                    color: Theme.textSecondary
                }
                DorvIcon {
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !row.modelData.isExisting
                    name: row.modelData.isSelected ? "checkmark.circle.fill" : "plus.circle.fill"
                    size: 17
                    color: row.modelData.isSelected ? Theme.accent : Theme.systemGreen
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.model.toggleApp(row.modelData.bundleIdentifier)
                }
            }
        }
    }
}
