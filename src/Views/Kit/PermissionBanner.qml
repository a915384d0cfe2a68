import QtQuick
import Dorv

// A warning card where a missing permission stops a feature: title, message and up to three
// actions, each shown only when given. The caller decides everything; the card only shows and
// calls.
Item {
    id: banner
    property string title
    property string message
    property string grantTitle: ""
    property var grantAction: null
    property var openSettingsAction: null
    property var recheckAction: null

    readonly property bool hasGrant: grantTitle.length > 0 && typeof grantAction === "function"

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

        Row {
            spacing: 12
            KitButton {
                visible: banner.hasGrant
                anchors.verticalCenter: parent.verticalCenter
                kind: "prominent"
                tint: Theme.accent
                text: banner.grantTitle
                onClicked: banner.grantAction()
            }
            KitButton {
                objectName: "permissionBanner.openSettings"
                visible: typeof banner.openSettingsAction === "function"
                anchors.verticalCenter: parent.verticalCenter
                kind: banner.hasGrant ? "bordered" : "prominent"
                tint: Theme.accent
                text: qsTr("Open Settings")
                onClicked: banner.openSettingsAction()
            }
            KitButton {
                visible: typeof banner.recheckAction === "function"
                anchors.verticalCenter: parent.verticalCenter
                iconName: "arrow.clockwise"
                iconSize: 16
                help: qsTr("Check permission status")
                onClicked: banner.recheckAction()
            }
        }
    }
}
