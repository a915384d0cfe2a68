import QtQuick
import QtQuick.Controls
import Dorv

// The deep-focus apps sheet: every scanned application with a switch that puts its identifier
// in the list Smart Pause reads, and "Done".
Rectangle {
    id: sheet
    objectName: "deepFocusAppsSheet"
    // The program's own model unless one is given.
    property DeepFocusAppsSheetModel model: null
    signal done()
    Component { id: programModel; DeepFocusAppsSheetModel {} }

    width: 400
    height: 500
    color: Theme.background
    Component.onCompleted: {
        if (!model)
            model = programModel.createObject(sheet)
        model.load()
    }

    Item {
        id: header
        width: parent.width
        height: 56
        Text {
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            text: "Deep Focus Apps"
            font: Theme.headline
            color: Theme.textPrimary
        }
        KitButton {
            objectName: "deepFocusAppsSheet.done"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            kind: "prominent"
            text: "Done"
            onClicked: sheet.done()
        }
    }
    Rectangle {
        id: rule
        anchors.top: header.bottom
        width: parent.width
        height: 1
        color: Theme.cardStroke
    }
    ListView {
        id: list
        objectName: "deepFocusAppsSheet.list"
        anchors.top: rule.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        model: sheet.model ? sheet.model.apps : []
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
        delegate: Item {
            id: row
            required property var modelData
            width: ListView.view.width
            height: 49
            Row {
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                Item {
                    width: 32
                    height: 32
                    Image {
                        id: appIcon
                        anchors.fill: parent
                        source: row.modelData.icon
                        visible: status === Image.Ready
                        sourceSize: Qt.size(64, 64)
                    }
                    DorvIcon {
                        anchors.centerIn: parent
                        visible: appIcon.status !== Image.Ready
                        name: "app"
                        size: 16
                        color: Theme.textSecondary
                    }
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.modelData.name
                    font: Theme.body
                    color: Theme.textPrimary
                }
            }
            KitSwitch {
                objectName: "deepFocusAppsSheet.switch." + row.modelData.bundleId
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                checked: row.modelData.selected
                onToggled: sheet.model.setSelected(row.modelData.bundleId, checked)
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.cardStroke
            }
        }
    }
}
