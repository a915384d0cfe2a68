import QtQuick
import QtQuick.Controls
import Dorv

// The Linux browsers found on this computer, each with whether Dorv's extension is connected
// and, where it is not, a button that shows how to add it in a sheet.
Column {
    id: list
    // Shown above the rows when set.
    property bool showsSummary: true
    property string objectNamePrefix: "browserExtensions"
    readonly property string shownBrowser: sheet.presented ? howTo.browserId : ""

    function showHowTo(id) {
        howTo.browserId = id;
        sheet.presented = true;
    }

    width: parent ? parent.width : 400
    spacing: 8
    Component.onCompleted: BrowserExtensions.refresh()

    Text {
        visible: list.showsSummary
        width: parent.width
        text: BrowserExtensions.summary
        wrapMode: Text.Wrap
        font: Theme.caption
        color: Theme.textSecondary
    }

    Repeater {
        model: BrowserExtensions.browsers
        Item {
            required property var modelData
            width: list.width
            height: Math.max(nameColumn.implicitHeight, addButton.implicitHeight)
            Column {
                id: nameColumn
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - (addButton.visible ? addButton.width + 12 : 0)
                spacing: 2
                Text {
                    text: modelData.name
                    font: Theme.subheadline
                    color: Theme.textPrimary
                }
                Text {
                    text: modelData.status
                    font: Theme.caption2
                    color: modelData.connected ? Theme.systemGreen : Theme.textSecondary
                }
            }
            KitButton {
                id: addButton
                objectName: list.objectNamePrefix + ".howTo." + modelData.id
                visible: !modelData.connected
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                small: true
                text: qsTr("How to Add")
                onClicked: list.showHowTo(modelData.id)
            }
        }
    }

    Sheet {
        id: sheet
        objectName: list.objectNamePrefix + ".sheet"
        onDismissed: presented = false
        BrowserExtensionHowTo {
            id: howTo
            onDone: sheet.presented = false
        }
    }
}
