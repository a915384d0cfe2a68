import QtQuick
import Dorv

// The input-lock tab: the permission box while trust is missing, the three options, the lock's
// state with the unlock progress and Start or Stop, and the both-Shift diagram.
MacTabPage {
    id: page
    objectName: "dorvInputSettingsView"
    property QtObject environment
    // None means the program's own, made with the page.
    property DorvInputSettingsViewModel model

    Component.onCompleted: {
        if (!page.model)
            page.model = programModel.createObject(page)
    }

    Component {
        id: programModel
        DorvInputSettingsViewModel {}
    }

    component GroupBox: Item {
        id: box
        default property alias content: body.data
        width: parent ? parent.width : implicitWidth
        implicitHeight: body.implicitHeight + 2 * 22
        WarmCardModifier {
            anchors.fill: parent
            radius: Theme.groupBoxRadius
        }
        Column {
            id: body
            x: 22
            y: 22
            width: box.width - 44
            spacing: 16
        }
    }

    Column {
        spacing: 4
        bottomPadding: 8
        Row {
            spacing: 5
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Dorv Input (Child"
                font.pixelSize: 28
                font.bold: true
                color: Theme.textPrimary
            }
            DorvIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "lock.fill"
                size: 24
                color: Theme.textPrimary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: ")"
                font.pixelSize: 28
                font.bold: true
                color: Theme.textPrimary
            }
        }
        Text {
            text: "Dorv keyboard and touchpad input"
            font.pixelSize: 13
            color: Theme.textSecondary
        }
    }

    SessionLimitNote {
        objectName: "dorvInput.sessionLimitation"
        text: page.model ? page.model.sessionLimitation : ""
    }

    AccessibilityPermissionBox {
        objectName: "dorvInput.permissionBox"
        visible: !!page.model && !page.model.isGranted && page.model.isAvailable
        accessibilityManager: page.model ? page.model.accessibilityManager : null
        message: "This feature needs Accessibility permission to function."
    }

    SettingsRow {
        width: parent.width
        icon: "rectangle.and.hand.point.up.left"
        title: "Dorv Trackpad & Mouse"
        subtitle: "Also dorv mouse and touchpad input"
        KitSwitch {
            objectName: "dorvInput.trackpadSwitch"
            enabled: !!page.model && page.model.isAvailable
            checked: !!page.model && page.model.dorvTrackpad
            onToggled: page.model.dorvTrackpad = checked
        }
    }

    SettingsRow {
        width: parent.width
        icon: "eye.slash"
        title: "Put App in Background"
        subtitle: "Hide dorv when dorving starts"
        KitSwitch {
            objectName: "dorvInput.hideSwitch"
            enabled: !!page.model && page.model.isAvailable
            checked: !!page.model && page.model.hideAppOnStart
            onToggled: {
                const on = checked
                checked = Qt.binding(() => !!page.model && page.model.hideAppOnStart)
                page.model.hideAppOnStart = on
            }
        }
    }

    MenuBarShortcutRow {
        width: parent.width
        subtitle: "Show Start/Stop Input Dorving in dorv's tray menu"
        switchObjectName: "dorvInput.menuBarSwitch"
        limitationObjectName: "dorvInput.menuBarLimitation"
        available: !!page.model && page.model.isAvailable
        stored: !!page.model && page.model.showInMenuBar
        limitation: page.model ? page.model.menuBarLimitation : ""
        onSwitched: checked => page.model.showInMenuBar = checked
    }

    GroupBox {
        Row {
            width: parent.width
            spacing: 10
            DorvIcon {
                objectName: "dorvInput.stateIcon"
                anchors.verticalCenter: parent.verticalCenter
                name: page.model && page.model.isDorving ? "lock.fill" : "lock.open.fill"
                size: 23
                color: page.model && page.model.isDorving ? Theme.systemRed : Theme.systemGreen
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    objectName: "dorvInput.stateTitle"
                    text: page.model ? page.model.stateTitle : ""
                    font: Theme.headline
                    color: Theme.textPrimary
                }
                Text {
                    text: page.model ? page.model.stateHint : ""
                    font: Theme.caption
                    color: Theme.textSecondary
                }
            }
        }

        Column {
            objectName: "dorvInput.progress"
            visible: !!page.model && page.model.isDorving && page.model.unlockProgress > 0
            width: parent.width
            spacing: 4
            Item {
                width: parent.width
                height: unlocking.implicitHeight
                Text {
                    id: unlocking
                    text: "Unlocking..."
                    font: Theme.caption
                    color: Theme.textSecondary
                }
                Text {
                    objectName: "dorvInput.percent"
                    anchors.right: parent.right
                    text: page.model ? page.model.progressText : ""
                    font.pixelSize: Theme.caption.pixelSize
                    font.weight: Font.Medium
                    color: Theme.textPrimary
                }
            }
            Rectangle {
                width: parent.width
                height: 6
                radius: 3
                color: Qt.rgba(1, 1, 1, 0.12)
                Rectangle {
                    width: parent.width * Math.max(0, Math.min(1, page.model ? page.model.unlockProgress : 0))
                    height: parent.height
                    radius: 3
                    color: Theme.systemGreen
                }
            }
        }

        KitButton {
            objectName: "dorvInput.startStop"
            width: parent.width
            implicitHeight: 32
            kind: "prominent"
            tint: page.model && page.model.isDorving ? Theme.systemRed : Theme.accent
            iconName: page.model && page.model.isDorving ? "stop.fill" : "play.fill"
            iconSize: 16
            text: page.model && page.model.isDorving ? "Stop Dorving" : "Start Dorving"
            enabled: !!page.model && (page.model.isDorving || (page.model.isGranted && page.model.isAvailable))
            onClicked: page.model.isDorving ? page.model.stopDorving() : page.model.startDorving()
        }

        Text {
            objectName: "dorvInput.failure"
            visible: text.length > 0
            text: page.model ? page.model.failureText : ""
            font: Theme.caption
            color: Theme.systemRed
        }
    }

    GroupBox {
        SectionLabel {
            text: "How to Unlock"
        }

        Row {
            objectName: "dorvInput.diagram"
            anchors.horizontalCenter: parent.horizontalCenter
            topPadding: 8
            bottomPadding: 8
            spacing: 20

            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                KeyCapView {
                    anchors.horizontalCenter: parent.horizontalCenter
                    label: "Shift"
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Left Shift"
                    font: Theme.caption
                    color: Theme.textSecondary
                }
            }
            DorvIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "plus"
                size: 23
                color: Theme.textSecondary
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                KeyCapView {
                    anchors.horizontalCenter: parent.horizontalCenter
                    label: "Shift"
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Right Shift"
                    font: Theme.caption
                    color: Theme.textSecondary
                }
            }
            DorvIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "equal"
                size: 23
                color: Theme.textSecondary
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Text {
                    objectName: "dorvInput.holdTime"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: page.model ? page.model.holdText : ""
                    font.pixelSize: 22
                    font.bold: true
                    color: Theme.systemGreen
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Hold time"
                    font: Theme.caption
                    color: Theme.textSecondary
                }
            }
        }

        Text {
            objectName: "dorvInput.help"
            width: parent.width
            wrapMode: Text.Wrap
            text: page.model ? page.model.helpText : ""
            font: Theme.caption
            color: Theme.textSecondary
        }
    }
}
