import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Dorv

// The camera screen's Avatar page: the head's style, mirroring and background colour.
Column {
    id: page
    objectName: "dorvCamera.avatarPage"
    property DorvCameraSettingsViewModel model

    width: parent ? parent.width : implicitWidth
    spacing: 20

    CameraPageTitle { text: "Avatar" }

    WarmGroupBoxStyle {
        title: "Style"
        Column {
            width: parent.width
            spacing: 12

            Repeater {
                model: page.model.styleRows
                delegate: Rectangle {
                    id: styleRow
                    required property var modelData
                    readonly property bool isSelected: modelData.selected
                    objectName: "dorvCamera.style." + modelData.style
                    width: parent.width
                    height: rowContent.implicitHeight + 16
                    radius: 6
                    color: isSelected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.1) : "transparent"

                    Item {
                        id: rowContent
                        x: 8
                        y: 8
                        width: parent.width - 16
                        implicitHeight: texts.implicitHeight
                        height: implicitHeight

                        Item {
                            id: iconFrame
                            width: 24
                            height: parent.height
                            DorvIcon {
                                anchors.centerIn: parent
                                name: styleRow.modelData.icon
                                size: 16
                                color: styleRow.isSelected ? Theme.accent : Theme.textSecondary
                            }
                        }
                        Column {
                            id: texts
                            anchors.left: iconFrame.right
                            anchors.leftMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2
                            Text {
                                text: styleRow.modelData.title
                                font.pixelSize: 13
                                font.weight: styleRow.isSelected ? Font.DemiBold : Font.Normal
                                color: Theme.textPrimary
                            }
                            Text {
                                text: styleRow.modelData.description
                                font: Theme.caption
                                color: Theme.textSecondary
                            }
                        }
                        DorvIcon {
                            objectName: "dorvCamera.styleCheck"
                            visible: styleRow.isSelected
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            name: "checkmark.circle.fill"
                            size: 16
                            color: Theme.accent
                        }
                    }

                    TapHandler { onTapped: page.model.chooseStyle(styleRow.modelData.style) }
                    PointingHandCursor {}
                }
            }
        }
    }

    WarmGroupBoxStyle {
        title: "Options"
        Column {
            width: parent.width
            spacing: 12

            Row {
                spacing: 8
                KitSwitch {
                    objectName: "dorvCamera.mirrorToggle"
                    anchors.verticalCenter: parent.verticalCenter
                    checked: page.model.mirrorAvatar
                    onToggled: page.model.mirrorAvatar = checked
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Mirror Avatar"
                    font: Theme.body
                    color: Theme.textPrimary
                }
            }

            Item {
                width: parent.width
                height: well.height
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Background Color"
                    font: Theme.body
                    color: Theme.textPrimary
                }
                Rectangle {
                    id: well
                    objectName: "dorvCamera.colorWell"
                    anchors.right: parent.right
                    width: 44
                    height: 24
                    radius: 5
                    color: Qt.rgba(1, 1, 1, 0.12)
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.16)
                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: 4
                        radius: 3
                        color: page.model.backgroundColor
                    }
                    TapHandler {
                        onTapped: {
                            colorDialog.selectedColor = page.model.backgroundColor;
                            colorDialog.open();
                        }
                    }
                    PointingHandCursor {}
                }
            }
        }
    }

    ColorDialog {
        id: colorDialog
        objectName: "dorvCamera.colorDialog"
        options: ColorDialog.ShowAlphaChannel
        onAccepted: page.model.backgroundColor = colorDialog.selectedColor
    }
}
