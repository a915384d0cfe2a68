import QtQuick
import Dorv

// A warning card where installed browsers lack Dorv's extension: the message, each browser
// with its state and a button that shows how to add the extension, and Recheck.
Item {
    id: banner
    property string title: qsTr("Dorv's Extension Needed")
    property string message
    property string objectNamePrefix: "browserExtensions"

    width: parent ? parent.width : implicitWidth
    implicitWidth: 400
    implicitHeight: stack.implicitHeight + 28

    Rectangle {
        anchors.fill: parent
        radius: 20
        color: Theme.accentTint
        border.width: 1
        border.color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.3)
    }

    Column {
        id: stack
        x: 14
        y: 14
        width: banner.width - 28
        spacing: 12

        Row {
            width: parent.width
            spacing: 8
            DorvIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "exclamationmark.triangle.fill"
                size: 23
                color: Theme.accent
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 31
                spacing: 4
                Text {
                    text: banner.title
                    font: Theme.headline
                    color: Theme.textPrimary
                }
                Text {
                    width: parent.width
                    text: banner.message
                    wrapMode: Text.Wrap
                    font: Theme.caption
                    color: Theme.textSecondary
                }
            }
        }

        BrowserExtensionList {
            width: parent.width
            showsSummary: false
            objectNamePrefix: banner.objectNamePrefix
        }

        KitButton {
            objectName: banner.objectNamePrefix + ".recheck"
            text: qsTr("Recheck")
            onClicked: BrowserExtensions.refresh()
        }
    }
}
