import QtQuick
import Dorv

// One settings line: the icon on an accent tile, the title over the subtitle, and the trailing
// control (a switch, an icon or nothing) at the right end; 8 points above and below. A
// `clickable` row reports `clicked` from anywhere on it, with the pointing hand.
Item {
    id: row
    property string icon
    property string title
    property string subtitle
    property bool clickable: false
    default property alias trailing: trailingSlot.data
    signal clicked()

    TapHandler {
        enabled: row.clickable
        onTapped: row.clicked()
    }
    HoverHandler {
        enabled: row.clickable
        cursorShape: Qt.PointingHandCursor
    }

    implicitWidth: 14 + 32 + texts.implicitWidth + 14 + trailingSlot.implicitWidth
    implicitHeight: Math.max(32, texts.implicitHeight, trailingSlot.implicitHeight) + 16

    Rectangle {
        id: badge
        objectName: "settingsRow.icon"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: 32
        height: 32
        radius: 10
        color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.16)

        DorvIcon {
            anchors.centerIn: parent
            name: row.icon
            size: 16
            color: Theme.accent
        }
    }

    Column {
        id: texts
        anchors.left: badge.right
        anchors.leftMargin: 14
        anchors.right: trailingSlot.left
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        Text {
            objectName: "settingsRow.title"
            width: parent.width
            text: row.title
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: Theme.textPrimary
            elide: Text.ElideRight
        }
        Text {
            objectName: "settingsRow.subtitle"
            width: parent.width
            visible: text.length > 0
            text: row.subtitle
            font: Theme.caption
            color: Theme.textSecondary
            wrapMode: Text.Wrap
        }
    }

    Item {
        id: trailingSlot
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
        width: implicitWidth
        height: implicitHeight
    }
}
