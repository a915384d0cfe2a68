import QtQuick
import QtQuick.Controls
import Dorv

// One list of the Output screen: its header with the add button, the rows (or the empty card)
// and the footnotes. App rows and Chrome profile rows differ only in their trailing buttons.
Column {
    id: section
    property var screen
    property string title
    property string addTitle
    property bool addEnabled: true
    property bool isProfiles: false
    property var rows: []
    property string emptyText
    property var footnotes: []
    signal add()
    spacing: 10

    Item {
        width: parent.width
        height: Math.max(label.implicitHeight, addButton.implicitHeight)
        SectionLabel { id: label; text: section.title; anchors.verticalCenter: parent.verticalCenter }
        Row {
            id: addButton
            objectName: section.objectName + ".add"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            opacity: section.addEnabled ? 1 : 0.4
            DorvIcon { anchors.verticalCenter: parent.verticalCenter; name: "plus"; size: 11; color: Theme.accent }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: section.addTitle
                font.pixelSize: 12
                font.weight: Font.Medium
                color: Theme.accent
            }
            TapHandler { enabled: section.addEnabled; onTapped: section.add() }
            HoverHandler { enabled: section.addEnabled; cursorShape: Qt.PointingHandCursor }
        }
    }

    Item {
        objectName: section.objectName + ".empty"
        visible: section.rows.length === 0
        width: parent.width
        height: visible ? emptyLabel.implicitHeight + 28 : 0
        WarmCardModifier { anchors.fill: parent; radius: 16 }
        Text {
            id: emptyLabel
            x: 14
            y: 14
            width: parent.width - 28
            text: section.emptyText
            font: Theme.caption
            color: Theme.textSecondary
        }
    }

    Item {
        objectName: section.objectName + ".list"
        visible: section.rows.length > 0
        width: parent.width
        height: visible ? list.height + 8 : 0
        WarmCardModifier { anchors.fill: parent; radius: 16 }
        Column {
            id: list
            x: 14
            y: 4
            width: parent.width - 28
            Repeater {
                model: section.rows
                delegate: Column {
                    id: entry
                    required property var modelData
                    required property int index
                    width: list.width
                    Rectangle { visible: entry.index > 0; x: 46; width: parent.width - 46; height: 1; color: Theme.cardStroke }
                    Item {
                        objectName: "dorvOutput.row." + entry.modelData.name
                        width: parent.width
                        height: Math.max(32, texts.implicitHeight, trailing.implicitHeight) + 16
                        Rectangle {
                            id: tile
                            anchors.verticalCenter: parent.verticalCenter
                            width: 32
                            height: 32
                            radius: 10
                            color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.16)
                            opacity: entry.modelData.isRunning ? 1 : 0.5
                            Image {
                                anchors.centerIn: parent
                                visible: !section.isProfiles && entry.modelData.icon.length > 0
                                width: 22
                                height: 22
                                sourceSize: Qt.size(44, 44)
                                source: visible ? entry.modelData.icon : ""
                            }
                            DorvIcon {
                                anchors.centerIn: parent
                                visible: section.isProfiles || entry.modelData.icon.length === 0
                                name: section.isProfiles ? "globe" : "app.fill"
                                size: 16
                                color: Theme.accent
                            }
                        }
                        Column {
                            id: texts
                            anchors.left: tile.right
                            anchors.leftMargin: 12
                            anchors.right: trailing.left
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2
                            Text {
                                width: parent.width
                                text: entry.modelData.name
                                font.pixelSize: 14
                                font.weight: Font.DemiBold
                                color: Theme.textPrimary
                                elide: Text.ElideRight
                            }
                            Text {
                                objectName: "dorvOutput.status." + entry.modelData.name
                                width: parent.width
                                visible: entry.modelData.status.length > 0
                                text: entry.modelData.status
                                font: Theme.caption
                                elide: Text.ElideRight
                                color: entry.modelData.statusTone === "failure" ? Theme.systemOrange
                                     : entry.modelData.statusTone === "routing" ? Theme.systemGreen
                                     : Theme.textSecondary
                                ToolTip.visible: statusHover.hovered && truncated
                                ToolTip.text: text
                                HoverHandler { id: statusHover }
                            }
                            Text {
                                width: parent.width
                                visible: section.isProfiles && entry.modelData.accounts.length > 0
                                text: section.isProfiles ? entry.modelData.accounts : ""
                                font: Theme.caption
                                elide: Text.ElideRight
                                color: Theme.systemOrange
                                ToolTip.visible: accountsHover.hovered
                                ToolTip.text: "These accounts are all signed in inside this copy of Chrome, so they play through one audio stream and can't be sent to different devices."
                                HoverHandler { id: accountsHover }
                            }
                        }
                        Row {
                            id: trailing
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 12
                            DorvIcon {
                                objectName: "dorvOutput.reveal." + entry.modelData.name
                                anchors.verticalCenter: parent.verticalCenter
                                visible: section.isProfiles && entry.modelData.hasLauncher
                                name: "arrow.up.right.square"
                                size: 12
                                color: Theme.textSecondary
                                ToolTip.visible: revealHover.hovered
                                ToolTip.text: section.isProfiles ? entry.modelData.revealTooltip : ""
                                HoverHandler { id: revealHover; cursorShape: Qt.PointingHandCursor }
                                TapHandler { onTapped: section.screen.revealProfile(entry.modelData.name) }
                            }
                            Text {
                                objectName: "dorvOutput.open." + entry.modelData.name
                                anchors.verticalCenter: parent.verticalCenter
                                visible: section.isProfiles && !entry.modelData.isRunning
                                text: "Open"
                                font.pixelSize: 12
                                font.weight: Font.Medium
                                color: Theme.accent
                                HoverHandler { cursorShape: Qt.PointingHandCursor }
                                TapHandler { onTapped: section.screen.openProfile(entry.modelData.id) }
                            }
                            DorvOutputRouteControls {
                                anchors.verticalCenter: parent.verticalCenter
                                row: entry.modelData
                                screen: section.screen
                                devices: section.screen.deviceItems
                            }
                            DorvIcon {
                                objectName: "dorvOutput.remove." + entry.modelData.name
                                anchors.verticalCenter: parent.verticalCenter
                                visible: section.isProfiles || entry.modelData.isPinned
                                name: "xmark"
                                size: 10
                                color: Theme.textSecondary
                                ToolTip.visible: removeHover.hovered
                                ToolTip.text: section.isProfiles ? "Remove from the list - browsing data is kept"
                                                                 : "Remove from the list"
                                HoverHandler { id: removeHover; cursorShape: Qt.PointingHandCursor }
                                TapHandler {
                                    onTapped: section.isProfiles ? section.screen.removeProfile(entry.modelData.id)
                                                                 : section.screen.removeApp(entry.modelData.key)
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Column {
        width: parent.width
        spacing: 4
        Repeater {
            model: section.footnotes
            delegate: Text {
                required property string modelData
                width: parent.width
                wrapMode: Text.Wrap
                text: modelData
                font: Theme.caption
                color: Theme.textSecondary
            }
        }
    }
}
