import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Dorv

// The platform's push buttons: "bordered" (a soft grey bezel) or "prominent" (filled with
// `tint`), regular or small; an optional icon before or instead of the title. A disabled one of
// either kind is a faint bezel with a dimmed label: never the tint of one that can be pressed.
T.Button {
    id: control
    property string kind: "bordered"
    property color tint: Theme.accent
    property bool small: false
    property string iconName: ""
    property real iconSize: 16
    property string help: ""
    property color textColor: prominent ? "white" : Theme.textPrimary

    readonly property bool prominent: kind === "prominent"

    hoverEnabled: true
    leftPadding: small ? 8 : 12
    rightPadding: small ? 8 : 12
    topPadding: small ? 3 : 5
    bottomPadding: small ? 3 : 5
    font.pixelSize: small ? 11 : 13
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(small ? 20 : 26, implicitContentHeight + topPadding + bottomPadding)

    ToolTip.visible: help.length > 0 && hovered
    ToolTip.delay: 600
    ToolTip.text: help

    // Centred in a button made wider than its label.
    contentItem: Item {
        implicitWidth: labelRow.implicitWidth
        implicitHeight: labelRow.implicitHeight
        Row {
            id: labelRow
            anchors.centerIn: parent
            spacing: 5
            opacity: control.enabled ? 1 : 0.4
            DorvIcon {
                visible: control.iconName.length > 0
                anchors.verticalCenter: parent.verticalCenter
                name: control.iconName
                size: control.iconSize
                color: label.color
            }
            Text {
                id: label
                objectName: "kitButton.label"
                visible: control.text.length > 0
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                font: control.font
                color: control.textColor
            }
        }
    }

    background: Rectangle {
        objectName: "kitButton.fill"
        radius: 6
        color: !control.enabled ? Qt.rgba(1, 1, 1, 0.06)
             : control.prominent ? (control.down ? Qt.darker(control.tint, 1.2) : control.tint)
             : Qt.rgba(1, 1, 1, control.down ? 0.2 : 0.12)
        border.width: control.prominent && control.enabled ? 0 : 1
        border.color: Qt.rgba(1, 1, 1, 0.08)
    }
}
