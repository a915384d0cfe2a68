import QtQuick
import Dorv

// The sections of a page with several: one row per section, icon and title; clicking a row
// selects its section. 180 wide on the surface colour.
Rectangle {
    id: sidebar
    property var sections: []
    property var selection: null
    property var title: function(section) { return String(section) }
    property var icon: function(section) { return "" }

    signal selected(var section)

    implicitWidth: Theme.sectionSidebarWidth
    width: Theme.sectionSidebarWidth
    color: Theme.surface

    ListView {
        id: list
        anchors.fill: parent
        anchors.margins: 10
        spacing: 2
        model: sidebar.sections
        interactive: contentHeight > height

        delegate: Rectangle {
            id: row
            required property var modelData
            readonly property bool isSelected: sidebar.selection !== null && sidebar.selection !== undefined
                                               && sidebar.selection === modelData

            width: ListView.view.width
            height: 28
            radius: 6
            color: isSelected ? Qt.rgba(1, 1, 1, 0.1) : "transparent"

            Row {
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                DorvIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: sidebar.icon(row.modelData)
                    size: 16
                    color: row.isSelected ? Theme.accent : Theme.textSecondary
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: sidebar.title(row.modelData)
                    font: Theme.body
                    color: Theme.textPrimary
                }
            }

            TapHandler {
                onTapped: {
                    sidebar.selection = row.modelData;
                    sidebar.selected(row.modelData);
                }
            }
        }
    }
}
