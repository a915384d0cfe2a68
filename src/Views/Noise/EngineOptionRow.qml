import QtQuick
import QtQuick.Controls
import Dorv

// One suppression engine: a card button (selectable while available) and, while the engine
// needs setting up, its "Setup" button.
Item {
    id: row
    property string name
    property string icon
    property string description
    property string badge
    property bool isSelected: false
    property bool isAvailable: true
    property bool needsSetup: false
    property bool isSettingUp: false
    property bool hasSetup: false
    signal select()
    signal setup()

    width: parent ? parent.width : implicitWidth
    implicitWidth: 500
    implicitHeight: Math.max(card.height, setupButton.visible ? setupButton.height : 0)

    Rectangle {
        id: card
        objectName: "engineOptionRow.card." + row.name
        readonly property bool selectable: row.isAvailable || row.needsSetup
        anchors.left: parent.left
        anchors.right: setupButton.visible ? setupButton.left : parent.right
        anchors.rightMargin: setupButton.visible ? 16 : 0
        anchors.verticalCenter: parent.verticalCenter
        height: face.implicitHeight + 24
        radius: 8
        color: row.isSelected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.1) : "transparent"
        opacity: selectable ? 1 : 0.6
        Accessible.role: Accessible.Button
        Accessible.name: row.name

        Row {
            id: face
            x: 16
            y: 12
            width: parent.width - 32
            spacing: 16

            DorvIcon {
                anchors.verticalCenter: parent.verticalCenter
                width: 32
                name: row.icon
                size: 23
                color: row.isSelected ? Theme.accent : Theme.textSecondary
                opacity: row.isSelected || row.isAvailable ? 1 : 0.5
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: face.width - 32 - 16 - (check.visible ? 16 + 16 : 0)
                spacing: 4
                Row {
                    spacing: 6
                    Text {
                        objectName: "engineOptionRow.name"
                        text: row.name
                        font.pixelSize: Theme.body.pixelSize
                        font.weight: row.isSelected ? Font.DemiBold : Font.Normal
                        color: row.isAvailable ? Theme.textPrimary : Theme.textSecondary
                    }
                    Rectangle {
                        visible: row.badge.length > 0
                        anchors.verticalCenter: parent.verticalCenter
                        width: badgeText.implicitWidth + 12
                        height: badgeText.implicitHeight + 4
                        radius: 4
                        color: Qt.rgba(NoiseStyle.purple.r, NoiseStyle.purple.g, NoiseStyle.purple.b, 0.2)
                        Text {
                            id: badgeText
                            anchors.centerIn: parent
                            text: row.badge
                            font.pixelSize: Theme.caption2.pixelSize
                            font.weight: Font.Medium
                            color: NoiseStyle.purple
                        }
                    }
                }
                Text {
                    width: parent.width
                    text: row.description
                    wrapMode: Text.Wrap
                    font: Theme.caption
                    color: Theme.textSecondary
                }
                Text {
                    visible: row.needsSetup
                    text: "Requires setup (~500MB download)"
                    font: Theme.caption2
                    color: NoiseStyle.orange
                }
            }
            DorvIcon {
                id: check
                visible: row.isSelected
                anchors.verticalCenter: parent.verticalCenter
                name: "checkmark.circle.fill"
                size: 16
                color: Theme.accent
            }
        }

        TapHandler {
            enabled: card.selectable
            onTapped: if (row.isAvailable) row.select()
        }
    }

    KitButton {
        id: setupButton
        objectName: "engineOptionRow.setup"
        visible: row.needsSetup && row.hasSetup
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        kind: "prominent"
        small: true
        enabled: !row.isSettingUp
        text: row.isSettingUp ? "" : "Setup"
        onClicked: row.setup()

        BusyIndicator {
            visible: row.isSettingUp
            running: row.isSettingUp
            anchors.centerIn: parent
            width: 16
            height: 16
        }
    }
}
