import QtQuick
import QtQuick.Controls
import Dorv

// The add-an-app sheet: a search field over the installed apps; choosing one adds it.
Rectangle {
    id: picker
    property DorvOutputAppPickerModel model: DorvOutputAppPickerModel {}
    signal dismiss()

    objectName: "dorvOutput.appPicker"
    implicitWidth: 420
    implicitHeight: content.implicitHeight + 40
    width: implicitWidth
    height: implicitHeight
    color: Theme.background
    Component.onCompleted: picker.model.load()

    Column {
        id: content
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 12

        Text {
            text: "Add an App"
            font.pixelSize: 17
            font.bold: true
            color: Theme.textPrimary
        }
        KitTextField {
            objectName: "dorvOutput.appSearch"
            width: parent.width
            placeholderText: "Search installed apps"
            text: picker.model.searchText
            onTextEdited: picker.model.searchText = text
        }
        Item {
            width: parent.width
            height: 280
            WarmCardModifier { anchors.fill: parent; radius: 16 }
            ListView {
                id: apps
                objectName: "dorvOutput.appList"
                anchors.fill: parent
                anchors.margins: 1
                clip: true
                model: picker.model.filteredApps
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
                delegate: Item {
                    id: app
                    required property var modelData
                    objectName: "dorvOutput.appPick." + modelData.name
                    width: ListView.view.width
                    height: Math.max(20, name.implicitHeight) + 12
                    Row {
                        x: 8
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 10
                        Image {
                            visible: app.modelData.icon.length > 0
                            width: 20
                            height: 20
                            sourceSize: Qt.size(40, 40)
                            source: visible ? app.modelData.icon : ""
                        }
                        Text {
                            id: name
                            text: app.modelData.name
                            font.pixelSize: 13
                            color: Theme.textPrimary
                        }
                    }
                    TapHandler {
                        onTapped: {
                            picker.model.select(app.modelData.bundleIdentifier);
                            picker.dismiss();
                        }
                    }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                }
            }
        }
        Row {
            anchors.right: parent.right
            KitButton {
                objectName: "dorvOutput.pickerCancel"
                text: "Cancel"
                onClicked: picker.dismiss()
            }
        }
    }
}
