import QtQuick
import QtQuick.Controls
import Dorv

// The schedule form's app picker, 500 by 600. It edits the form's list live: every click
// reports `selectedAppsEdited`, and "Done" only reports `dismiss`.
Rectangle {
    id: root
    // The form's list; a picker made without one keeps its model's.
    property var selectedApps
    // Made here unless the presenter gives one.
    property MacAppPickerViewModel model: ownModel.createObject(root)
    signal selectedAppsEdited(var selectedApps)
    signal dismiss()

    Component {
        id: ownModel
        MacAppPickerViewModel {}
    }

    width: 500
    height: 600
    color: Theme.background

    Binding {
        target: root.model
        property: "selectedApps"
        value: root.selectedApps
        when: root.selectedApps !== undefined
    }
    Connections {
        target: root.model
        function onSelectedAppsEdited(apps) { root.selectedAppsEdited(apps) }
    }
    Component.onCompleted: root.model.loadApps()
    Component.onDestruction: root.model.disappear()

    Shortcut {
        sequence: "Ctrl+Return"
        onActivated: root.dismiss()
    }

    Column {
        anchors.fill: parent

        Item {
            width: parent.width
            height: 60
            Text {
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: "Select Apps to Dorv"
                font.pixelSize: 22
                font.bold: true
                color: Theme.textPrimary
            }
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                Text {
                    objectName: "macAppPicker.count"
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.model.selectedCountText
                    font: Theme.body
                    color: Theme.textSecondary
                }
                KitButton {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Done"
                    onClicked: root.dismiss()
                }
            }
        }

        Rectangle { width: parent.width; height: 1; color: Qt.rgba(1, 1, 1, 0.1) }

        Item {
            width: parent.width
            height: search.height + 32
            KitTextField {
                id: search
                x: 16
                y: 16
                width: parent.width - 32
                placeholderText: "Search apps..."
                text: root.model.searchText
                onTextEdited: root.model.searchText = text
            }
        }

        Item {
            width: parent.width
            height: root.height - 61 - search.height - 32

            BusyIndicator {
                objectName: "macAppPicker.spinner"
                anchors.centerIn: parent
                visible: root.model.isLoading
                running: visible
            }

            ListView {
                id: list
                objectName: "macAppPicker.list"
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                clip: true
                visible: !root.model.isLoading
                model: root.model.filteredApps
                ScrollBar.vertical: ScrollBar {}

                delegate: Item {
                    id: row
                    required property var modelData
                    width: list.width
                    height: 48

                    Row {
                        anchors.left: parent.left
                        anchors.leftMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 10
                        AppIconImage {
                            anchors.verticalCenter: parent.verticalCenter
                            source: row.modelData.icon
                            size: 32
                            fallbackSize: 16
                        }
                        Column {
                            anchors.verticalCenter: parent.verticalCenter
                            Text {
                                text: row.modelData.name
                                font: Theme.body
                                color: Theme.textPrimary
                            }
                            Text {
                                text: row.modelData.bundleIdentifier
                                font: Theme.caption
                                color: Theme.textSecondary
                            }
                        }
                    }
                    DorvIcon {
                        objectName: "macAppPicker.check"
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        visible: row.modelData.selected
                        name: "checkmark.circle.fill"
                        size: 16
                        color: Theme.accent
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.model.toggleApp(row.modelData.bundleIdentifier)
                    }
                }
            }
        }
    }
}
