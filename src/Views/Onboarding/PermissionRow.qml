import QtQuick
import Dorv

Item {
    id: row
    property string icon
    property string title
    property string subtitle
    // The row's permission state (named so as not to shadow the item's own `state`).
    property int permissionState: MacOnboardingPages.needsRequest
    // Without settings to open, a refused row shows `settingsHint` in place of its button.
    property bool settingsAvailable: true
    property string settingsHint
    // What the permission would power does not work on this desktop: the row says why, and
    // neither a grant nor a button is shown.
    property string unavailableText
    signal actionRequested()

    readonly property bool unavailable: unavailableText.length > 0
    readonly property int control: MacOnboardingPages.rowControl(permissionState)
    readonly property bool showsHint: control === MacOnboardingPages.openSettingsButton && !settingsAvailable
                                      && !unavailable

    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(32, texts.implicitHeight, trailing.height) + 32

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: Qt.rgba(1, 1, 1, 0.05)
    }

    Rectangle {
        id: tile
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        width: 32
        height: 32
        radius: 10
        color: Theme.accentTile
        DorvIcon {
            anchors.centerIn: parent
            name: row.icon
            size: 16
            color: Theme.accent
        }
    }

    Column {
        id: texts
        anchors.left: tile.right
        anchors.leftMargin: 14
        anchors.right: trailing.left
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            text: row.title
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: Theme.textPrimary
        }
        Text {
            width: parent.width
            text: row.subtitle
            wrapMode: Text.Wrap
            font: Theme.caption
            color: Theme.textSecondary
        }
        Text {
            objectName: "permissionRow.unavailable"
            visible: row.unavailable
            width: parent.width
            text: row.unavailableText
            wrapMode: Text.Wrap
            font: Theme.caption
            color: Theme.accent
        }
        Text {
            objectName: "permissionRow.hint"
            visible: row.showsHint
            width: parent.width
            text: row.settingsHint
            wrapMode: Text.Wrap
            font: Theme.caption
            color: Theme.accent
        }
    }

    Item {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        width: row.unavailable ? notHere.implicitWidth
             : row.control === MacOnboardingPages.grantedMark ? granted.implicitWidth
             : row.showsHint ? 0 : button.implicitWidth
        height: row.unavailable ? notHere.implicitHeight
              : row.control === MacOnboardingPages.grantedMark ? granted.implicitHeight : button.implicitHeight

        Text {
            id: notHere
            objectName: "permissionRow.notAvailable"
            visible: row.unavailable
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Not available")
            font.pixelSize: Theme.caption.pixelSize
            font.weight: Font.Medium
            color: Theme.textSecondary
        }
        Row {
            id: granted
            visible: row.control === MacOnboardingPages.grantedMark && !row.unavailable
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            DorvIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "checkmark.circle.fill"
                size: 16
                color: Theme.systemGreen
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Granted")
                font.pixelSize: Theme.caption.pixelSize
                font.weight: Font.Medium
                color: Theme.systemGreen
            }
        }

        KitButton {
            id: button
            objectName: "permissionRow.button"
            visible: row.control !== MacOnboardingPages.grantedMark && !row.showsHint && !row.unavailable
            anchors.verticalCenter: parent.verticalCenter
            kind: row.control === MacOnboardingPages.grantButton ? "prominent" : "bordered"
            tint: Theme.accent
            text: row.control === MacOnboardingPages.grantButton ? qsTr("Grant") : qsTr("Open Settings")
            onClicked: row.actionRequested()
            PointingHandCursor {}
        }
    }
}
