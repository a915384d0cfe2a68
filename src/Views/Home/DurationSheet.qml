import QtQuick
import QtQuick.Controls
import Dorv

// The layout both duration sheets share: title and Cancel, the question, the hours and
// minutes menus, four presets and the confirm button (disabled at 0). The sheet never closes
// itself: `confirmed` carries the seconds, `cancelled` nothing.
Rectangle {
    id: sheet
    property string title
    property string question
    property string confirmIcon
    property string confirmText
    property DurationSheetModel model: DurationSheetModel {}
    signal confirmed(real seconds)
    signal cancelled()

    width: 400
    height: 400
    color: Theme.background

    function confirm() {
        if (sheet.model.canConfirm)
            sheet.confirmed(sheet.model.totalSeconds);
    }

    Shortcut {
        sequence: "Ctrl+Return"
        enabled: sheet.model.canConfirm
        onActivated: sheet.confirm()
    }
    Shortcut {
        sequence: "Ctrl+Escape"
        onActivated: sheet.cancelled()
    }

    Column {
        anchors.fill: parent
        spacing: 24

        Item {
            width: parent.width
            height: 56
            Text {
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: sheet.title
                font.pixelSize: 22
                font.bold: true
                color: Theme.textPrimary
            }
            KitButton {
                objectName: "durationSheet.cancel"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: "Cancel"
                onClicked: sheet.cancelled()
            }
        }

        Rectangle { width: parent.width; height: 1; color: Qt.rgba(1, 1, 1, 0.1) }

        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 20

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: sheet.question
                font: Theme.headline
                color: Theme.textPrimary
            }

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 20
                Repeater {
                    model: [
                        { caption: "Hours", key: "hours" },
                        { caption: "Minutes", key: "minutes" }
                    ]
                    delegate: Column {
                        id: menuColumn
                        required property var modelData
                        readonly property bool isHours: modelData.key === "hours"
                        spacing: 8
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: menuColumn.modelData.caption
                            font: Theme.caption
                            color: Theme.textSecondary
                        }
                        KitComboBox {
                            objectName: "durationSheet." + menuColumn.modelData.key
                            width: 80
                            model: menuColumn.isHours ? sheet.model.hours : sheet.model.minutes
                            currentIndex: model.indexOf(menuColumn.isHours ? sheet.model.selectedHours
                                                                           : sheet.model.selectedMinutes)
                            onActivated: index => {
                                if (menuColumn.isHours)
                                    sheet.model.selectedHours = model[index];
                                else
                                    sheet.model.selectedMinutes = model[index];
                            }
                        }
                    }
                }
            }

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 12
                Repeater {
                    model: sheet.model.presets
                    delegate: QuickDurationButton {
                        required property var modelData
                        objectName: "durationSheet.preset." + modelData.title
                        text: modelData.title
                        onClicked: sheet.model.applyPreset(modelData.hours, modelData.minutes)
                    }
                }
            }
        }

        Rectangle { width: parent.width; height: 1; color: Qt.rgba(1, 1, 1, 0.1) }

        KitButton {
            objectName: "durationSheet.confirm"
            anchors.horizontalCenter: parent.horizontalCenter
            kind: "prominent"
            tint: Theme.accent
            enabled: sheet.model.canConfirm
            iconName: sheet.confirmIcon
            iconSize: 16
            text: sheet.confirmText
            topPadding: 8
            bottomPadding: 8
            leftPadding: Math.max(12, (150 - implicitContentWidth) / 2)
            rightPadding: leftPadding
            onClicked: sheet.confirm()
        }
    }
}
