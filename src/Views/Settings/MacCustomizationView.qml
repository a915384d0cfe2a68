import QtQuick
import QtQuick.Controls
import Dorv

// The block-page editor: the look and background media edited in its view model, a live
// preview, and Cancel or Save.
Item {
    id: sheet
    objectName: "macCustomizationView"
    property MacCustomizationViewModel model
    signal dismissed()

    implicitWidth: 480
    implicitHeight: 560
    width: 480
    height: 560

    Component.onCompleted: if (sheet.model) sheet.model.load()

    Connections {
        target: sheet.model
        function onDismissRequested() { sheet.dismissed() }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Column {
        id: header
        x: 24
        y: 20
        width: parent.width - 48
        spacing: 4
        Text {
            text: "Dorv Screen"
            font.pixelSize: 22
            font.bold: true
            color: Theme.textPrimary
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: "Customize the page shown when a dorved site is opened."
            font.pixelSize: 13
            color: Theme.textSecondary
        }
    }

    Rectangle {
        id: topDivider
        y: header.y + header.height + 14
        width: parent.width
        height: 1
        color: Theme.cardStroke
    }

    Flickable {
        id: scroller
        objectName: "editorScroller"
        anchors.top: topDivider.bottom
        anchors.bottom: bottomDivider.top
        width: parent.width
        contentWidth: width
        contentHeight: sections.height + 16
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

        Column {
            id: sections
            x: 24
            width: scroller.width - 48
            spacing: 18
            topPadding: 16

            Column {
                width: parent.width
                spacing: 10
                SectionLabel { text: "Text" }
                Item {
                    width: parent.width
                    height: textFields.height + 28
                    WarmCardModifier { anchors.fill: parent; radius: 16 }
                    Column {
                        id: textFields
                        x: 14
                        y: 14
                        width: parent.width - 28
                        spacing: 10
                        KitTextField {
                            objectName: "titleField"
                            width: parent.width
                            placeholderText: "Title"
                            text: sheet.model ? sheet.model.title : ""
                            onTextEdited: sheet.model.title = text
                            // Show the start of a long text, not its end.
                            onTextChanged: if (!activeFocus) cursorPosition = 0
                        }
                        KitTextField {
                            objectName: "messageField"
                            width: parent.width
                            placeholderText: "Message"
                            text: sheet.model ? sheet.model.message : ""
                            onTextEdited: sheet.model.message = text
                            onTextChanged: if (!activeFocus) cursorPosition = 0
                        }
                    }
                }
            }

            Column {
                width: parent.width
                spacing: 10
                SectionLabel { text: "Colors" }
                Item {
                    width: parent.width
                    height: colorRows.height + 8
                    WarmCardModifier { anchors.fill: parent; radius: 16 }
                    Column {
                        id: colorRows
                        x: 14
                        y: 4
                        width: parent.width - 28
                        SettingsRow {
                            width: parent.width
                            icon: "paintbrush.fill"
                            title: "Background"
                            subtitle: "Behind the dorv message"
                            ColorPicker {
                                objectName: "backgroundPicker"
                                choices: sheet.model ? sheet.model.backgroundChoices : []
                                selected: sheet.model ? sheet.model.selectedBackground : ""
                                onPicked: (name) => sheet.model.selectedBackground = name
                            }
                        }
                        RowDivider {}
                        SettingsRow {
                            width: parent.width
                            icon: "textformat"
                            title: "Text Color"
                            subtitle: "Title and message"
                            ColorPicker {
                                objectName: "textColorPicker"
                                choices: sheet.model ? sheet.model.textColorChoices : []
                                selected: sheet.model ? sheet.model.selectedTextColor : ""
                                onPicked: (name) => sheet.model.selectedTextColor = name
                            }
                        }
                    }
                }
            }

            Column {
                width: parent.width
                spacing: 10
                SectionLabel { text: "Background Media" }
                Item {
                    width: parent.width
                    height: mediaRows.height + 8
                    WarmCardModifier { anchors.fill: parent; radius: 16 }
                    Column {
                        id: mediaRows
                        x: 14
                        y: 4
                        width: parent.width - 28
                        SettingsRow {
                            width: parent.width
                            icon: sheet.model ? sheet.model.mediaIcon : "photo"
                            title: sheet.model ? sheet.model.mediaLabel : "None"
                            subtitle: "Fills the page behind the message. Videos autoplay muted and loop."
                            Row {
                                spacing: 8
                                KitButton {
                                    objectName: "removeMediaButton"
                                    visible: !!sheet.model && sheet.model.hasCurrentMedia
                                    text: "Remove"
                                    onClicked: sheet.model.removeMedia()
                                }
                                KitButton {
                                    objectName: "chooseMediaButton"
                                    text: "Choose…"
                                    onClicked: sheet.model.chooseMedia()
                                }
                            }
                        }
                        Text {
                            objectName: "importError"
                            width: parent.width
                            visible: text.length > 0
                            bottomPadding: 8
                            wrapMode: Text.Wrap
                            text: sheet.model ? sheet.model.importError : ""
                            font: Theme.caption
                            color: Theme.systemRed
                        }
                    }
                }
            }

            Column {
                width: parent.width
                spacing: 10
                SectionLabel { text: "Preview" }
                Rectangle {
                    id: preview
                    objectName: "preview"
                    width: parent.width
                    height: 190
                    radius: 12
                    clip: true
                    color: sheet.model ? sheet.model.previewBackgroundColor : Theme.background
                    readonly property color textColor: sheet.model ? sheet.model.previewTextColor : "white"

                    Image {
                        anchors.fill: parent
                        visible: !!sheet.model && sheet.model.hasPreviewMedia
                        source: sheet.model ? sheet.model.previewMediaSource : ""
                        fillMode: Image.PreserveAspectCrop
                    }
                    Rectangle {
                        objectName: "previewShade"
                        anchors.fill: parent
                        visible: !!sheet.model && sheet.model.hasPreviewMedia
                        color: Qt.rgba(0, 0, 0, 0.45)
                    }
                    Column {
                        anchors.centerIn: parent
                        width: parent.width - 40
                        spacing: 10
                        Image {
                            objectName: "previewAppIcon"
                            anchors.horizontalCenter: parent.horizontalCenter
                            visible: !(sheet.model && sheet.model.hasPreviewMedia)
                            width: 56
                            height: 56
                            fillMode: Image.PreserveAspectFit
                            source: Kit.pictureSource("app-icon", "fit")
                            sourceSize: Qt.size(112, 112)
                        }
                        Text {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            elide: Text.ElideRight
                            text: sheet.model ? sheet.model.title : ""
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                            color: preview.textColor
                        }
                        Text {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            maximumLineCount: 3
                            elide: Text.ElideRight
                            text: sheet.model ? sheet.model.message : ""
                            font.pixelSize: 12
                            color: preview.textColor
                            opacity: 0.72
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            topPadding: 4
                            text: "DORV"
                            font.pixelSize: 9
                            font.weight: Font.DemiBold
                            font.letterSpacing: 1.4
                            color: preview.textColor
                            opacity: 0.45
                        }
                    }
                }
            }

            Item {
                width: parent.width
                height: syncRow.height + 8
                WarmCardModifier { anchors.fill: parent; radius: 16 }
                SettingsRow {
                    id: syncRow
                    x: 14
                    y: 4
                    width: parent.width - 28
                    icon: "arrow.triangle.2.circlepath"
                    title: "Use on All Devices"
                    subtitle: "Sync this design to the dorv screen on your other devices, including iPhone"
                    KitSwitch {
                        objectName: "useForAllDevicesSwitch"
                        checked: sheet.model ? sheet.model.useForAllDevices : false
                        onToggled: sheet.model.useForAllDevices = checked
                    }
                }
            }
        }
    }

    Rectangle {
        id: bottomDivider
        anchors.bottom: footer.top
        width: parent.width
        height: 1
        color: Theme.cardStroke
    }

    Item {
        id: footer
        anchors.bottom: parent.bottom
        width: parent.width
        height: saveButton.implicitHeight + 28

        Row {
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            KitButton {
                objectName: "cancelButton"
                text: "Cancel"
                onClicked: sheet.model.cancel()
            }
            KitButton {
                id: saveButton
                objectName: "saveButton"
                kind: "prominent"
                text: "Save"
                onClicked: sheet.model.save()
            }
        }
    }

    Shortcut {
        sequence: "Escape"
        onActivated: sheet.model.cancel()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: sheet.model.save()
    }
}
