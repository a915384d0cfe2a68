import QtQuick
import QtQuick.Controls
import Dorv

// The log list with its toolbar: search, category, auto-scroll, copy, clear and Report Issue.
Item {
    id: viewer
    objectName: "logViewerView"
    property LogViewerViewModel model

    implicitWidth: 800
    implicitHeight: 500
    // The tools on their own line need this width; the list scrolls itself, so the viewer is laid
    // out down to a lower height than its window's minimum.
    readonly property int minimumWidth: rightTools.width + 24
    readonly property int minimumHeight: 240

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Item {
        id: toolbar
        width: parent.width
        height: toolbarRow.height + 24
        // The width the search field needs to show its placeholder whole.
        readonly property int searchWidth: 200
        // Narrower than the search, the category and the tools side by side (a tiled window), the
        // tools go on a line of their own below.
        readonly property bool stacked: toolbarRow.width < searchWidth + category.width + rightTools.width + 24

        Flow {
            id: toolbarRow
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 12

            Rectangle {
                id: search
                width: toolbar.stacked ? toolbarRow.width - category.width - 12
                                       : Math.min(300, toolbarRow.width - rightTools.width - category.width - 36)
                height: 32
                radius: 8
                color: Theme.surface
                DorvIcon {
                    id: searchIcon
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    name: "magnifyingglass"
                    size: 16
                    color: Theme.textSecondary
                }
                KitTextField {
                    objectName: "searchField"
                    anchors.left: searchIcon.right
                    anchors.leftMargin: 6
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    placeholderText: "Search logs..."
                    placeholderTextColor: Theme.textSecondary
                    background: null
                    color: Theme.textPrimary
                    text: viewer.model ? viewer.model.searchText : ""
                    onTextEdited: viewer.model.searchText = text
                }
            }

            Item {
                width: category.width
                height: search.height
                KitComboBox {
                    id: category
                    objectName: "categoryPicker"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 120
                    readonly property var names: viewer.model ? viewer.model.categories : []
                    model: ["All"].concat(names)
                    currentIndex: viewer.model && viewer.model.selectedCategory.length > 0
                                  ? names.indexOf(viewer.model.selectedCategory) + 1 : 0
                    displayText: viewer.model && viewer.model.selectedCategory.length > 0
                                 ? viewer.model.selectedCategory : "All"
                    onActivated: (index) => viewer.model.selectedCategory = index === 0 ? "" : names[index - 1]
                    Accessible.name: "Category"
                }
            }

            Item {
                visible: !toolbar.stacked
                width: toolbarRow.width - search.width - category.width - rightTools.width - 36
                height: 1
            }

            Row {
                id: rightTools
                height: Math.max(search.height, implicitHeight)
                spacing: 12

                CheckBox {
                    id: autoScroll
                    objectName: "autoScrollCheck"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Auto-scroll"
                    checked: viewer.model ? viewer.model.autoScroll : true
                    onToggled: viewer.model.autoScroll = checked
                    indicator: Rectangle {
                        x: autoScroll.leftPadding
                        y: (autoScroll.height - height) / 2
                        implicitWidth: 16
                        implicitHeight: 16
                        radius: 4
                        color: autoScroll.checked ? Theme.accent : Theme.surface
                        border.width: autoScroll.checked ? 0 : 1
                        border.color: Qt.rgba(1, 1, 1, 0.25)
                        DorvIcon {
                            anchors.centerIn: parent
                            visible: autoScroll.checked
                            name: "checkmark"
                            size: 11
                            color: "white"
                        }
                    }
                    contentItem: Text {
                        leftPadding: parent.indicator.width + 6
                        verticalAlignment: Text.AlignVCenter
                        text: parent.text
                        font: Theme.body
                        color: Theme.textPrimary
                    }
                }
                KitButton {
                    objectName: "copyLogsButton"
                    anchors.verticalCenter: parent.verticalCenter
                    iconName: "doc.on.doc"
                    help: "Copy logs to clipboard"
                    onClicked: viewer.model.copyAll()
                }
                KitButton {
                    objectName: "clearLogsButton"
                    anchors.verticalCenter: parent.verticalCenter
                    iconName: "trash"
                    help: "Clear logs"
                    onClicked: viewer.model.clearLogs()
                }
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 1
                    height: 20
                    color: Theme.cardStroke
                }
                KitButton {
                    objectName: "reportIssueButton"
                    anchors.verticalCenter: parent.verticalCenter
                    kind: "prominent"
                    tint: Theme.accent
                    iconName: "exclamationmark.bubble"
                    text: "Report Issue"
                    help: "Report an issue to the developers"
                    onClicked: viewer.model.reportIssue()
                }
            }
        }
    }

    Rectangle {
        id: divider
        anchors.top: toolbar.bottom
        width: parent.width
        height: 1
        color: Theme.cardStroke
    }

    ListView {
        id: list
        objectName: "logList"
        anchors.top: divider.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        topMargin: 8
        bottomMargin: 8
        leftMargin: 8
        rightMargin: 8
        spacing: 2
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
        model: viewer.model ? viewer.model.rows : []

        delegate: Rectangle {
            id: row
            required property var modelData
            width: ListView.view.width - 16
            height: Math.max(message.implicitHeight, badge.height) + 8
            color: modelData.isError ? Qt.rgba(1, 0.27, 0.23, 0.1) : "transparent"

            Text {
                id: time
                x: 8
                y: 4
                width: 85
                text: row.modelData.time
                font.family: "monospace"
                font.pixelSize: 11
                color: Theme.textSecondary
            }
            Item {
                x: 8 + 85 + 8
                y: 4
                width: 70
                height: badge.height
                Rectangle {
                    id: badge
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: badgeText.implicitWidth + 12
                    height: badgeText.implicitHeight + 4
                    radius: 4
                    color: Qt.rgba(row.modelData.badgeColor.r, row.modelData.badgeColor.g,
                                   row.modelData.badgeColor.b, 0.8)
                    Text {
                        id: badgeText
                        anchors.centerIn: parent
                        text: row.modelData.category
                        font.pixelSize: 10
                        font.weight: Font.Medium
                        color: "white"
                    }
                }
            }
            TextEdit {
                id: message
                x: 8 + 85 + 8 + 70 + 8
                y: 4
                width: row.width - x - 8
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                text: row.modelData.message
                font.family: "monospace"
                font.pixelSize: 12
                color: Theme.textPrimary
            }

            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: menu.popup()
            }
            KitMenu {
                id: menu
                KitMenuItem {
                    text: "Copy Message"
                    onTriggered: viewer.model.copyMessage(row.modelData.id)
                }
                KitMenuItem {
                    text: "Copy Full Entry"
                    onTriggered: viewer.model.copyFullEntry(row.modelData.id)
                }
            }
        }
    }

    Connections {
        target: viewer.model
        function onScrollRequested(entryId) {
            const rows = viewer.model.rows
            for (let i = rows.length - 1; i >= 0; --i) {
                if (rows[i].id === entryId) {
                    list.positionViewAtIndex(i, ListView.End)
                    return
                }
            }
        }
    }
}
