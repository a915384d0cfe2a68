import QtQuick
import QtQuick.Controls
import Dorv

// How to add Dorv's extension to one browser: the steps, the folder or file to load with a
// button that shows it in the file manager, and, for a program run from a build, the package's
// one-line install.
Rectangle {
    id: howTo
    property string browserId
    readonly property var texts: browserId.length > 0 ? BrowserExtensions.howTo(browserId) : ({})
    readonly property bool offersPackage: (texts.installCommand || "").length > 0
    signal done()

    width: 480
    height: body.implicitHeight + 48
    color: Theme.background

    Column {
        id: body
        x: 24
        y: 24
        width: parent.width - 48
        spacing: 14

        Text {
            objectName: "browserExtensionHowTo.title"
            width: parent.width
            text: howTo.texts.title || ""
            wrapMode: Text.Wrap
            font: Theme.headline
            color: Theme.textPrimary
        }

        Column {
            width: parent.width
            spacing: 8
            Repeater {
                model: howTo.texts.steps || []
                Row {
                    required property int index
                    required property string modelData
                    width: parent.width
                    spacing: 8
                    Text {
                        text: (parent.index + 1) + "."
                        font: Theme.body
                        color: Theme.accent
                    }
                    Text {
                        width: parent.width - 24
                        text: parent.modelData
                        wrapMode: Text.Wrap
                        font: Theme.body
                        color: Theme.textPrimary
                    }
                }
            }
        }

        Column {
            width: parent.width
            spacing: 6
            Text {
                text: howTo.texts.pathLabel || ""
                font: Theme.caption
                color: Theme.textSecondary
            }
            Rectangle {
                width: parent.width
                height: pathText.implicitHeight + 16
                radius: 8
                color: Theme.cardFill
                border.width: 1
                border.color: Theme.cardStroke
                TextEdit {
                    id: pathText
                    objectName: "browserExtensionHowTo.path"
                    x: 8
                    y: 8
                    width: parent.width - 16
                    text: howTo.texts.path || ""
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    font.family: "monospace"
                    font.pixelSize: 12
                    color: Theme.textPrimary
                }
            }
            KitButton {
                objectName: "browserExtensionHowTo.showFolder"
                text: qsTr("Show in Files")
                iconName: "folder.fill"
                onClicked: BrowserExtensions.openFolder(howTo.browserId)
            }
            Text {
                width: parent.width
                visible: text.length > 0
                text: howTo.texts.note || ""
                wrapMode: Text.Wrap
                font: Theme.footnote
                color: Theme.textSecondary
            }
        }

        Rectangle {
            visible: howTo.offersPackage
            width: parent.width
            height: 1
            color: Theme.cardStroke
        }

        Column {
            objectName: "browserExtensionHowTo.package"
            visible: howTo.offersPackage
            width: parent.width
            spacing: 6
            Text {
                width: parent.width
                text: howTo.texts.installIntro || ""
                wrapMode: Text.Wrap
                font: Theme.caption
                color: Theme.textSecondary
            }
            Rectangle {
                width: parent.width
                height: commandText.implicitHeight + 16
                radius: 8
                color: Theme.cardFill
                border.width: 1
                border.color: Theme.cardStroke
                TextEdit {
                    id: commandText
                    objectName: "browserExtensionHowTo.command"
                    x: 8
                    y: 8
                    width: parent.width - 16
                    text: howTo.texts.installCommand || ""
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    font.family: "monospace"
                    font.pixelSize: pathText.font.pixelSize
                    color: Theme.textPrimary
                }
            }
        }

        Item {
            width: parent.width
            height: doneButton.implicitHeight
            KitButton {
                id: doneButton
                objectName: "browserExtensionHowTo.done"
                anchors.right: parent.right
                kind: "prominent"
                text: qsTr("Done")
                onClicked: howTo.done()
            }
        }
    }
}
