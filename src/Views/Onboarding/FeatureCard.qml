import QtQuick
import Dorv

Item {
    id: card
    property var feature: ({})
    // Why this desktop cannot do the feature; empty where it can.
    property string limitation

    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(40, text.implicitHeight) + 32

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: Qt.rgba(1, 1, 1, 0.05)
    }

    Rectangle {
        id: disc
        x: 16
        y: 16
        width: 40
        height: 40
        radius: 20
        color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12)
        DorvIcon {
            anchors.centerIn: parent
            name: card.feature.icon || ""
            size: 21
            color: Theme.accent
        }
    }

    Column {
        id: text
        anchors.left: disc.right
        anchors.leftMargin: 14
        anchors.right: parent.right
        anchors.rightMargin: 16
        y: 16
        spacing: 4

        Row {
            spacing: 6
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: card.feature.title || ""
                font.pixelSize: Theme.subheadline.pixelSize
                font.weight: Font.DemiBold
                color: Theme.textPrimary
            }
            Row {
                visible: card.feature.id === "dorv_input"
                anchors.verticalCenter: parent.verticalCenter
                spacing: 3
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "(Child"
                    font.pixelSize: Theme.subheadline.pixelSize
                    font.weight: Font.DemiBold
                    color: Theme.textPrimary
                }
                DorvIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "lock.fill"
                    size: 12
                    color: Theme.textPrimary
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: ")"
                    font.pixelSize: Theme.subheadline.pixelSize
                    font.weight: Font.DemiBold
                    color: Theme.textPrimary
                }
            }
            Rectangle {
                visible: card.feature.isBeta === true
                anchors.verticalCenter: parent.verticalCenter
                width: beta.implicitWidth + 10
                height: beta.implicitHeight + 4
                radius: 3
                color: Theme.accent
                Text {
                    id: beta
                    anchors.centerIn: parent
                    text: "BETA"
                    font.pixelSize: Theme.caption2.pixelSize
                    font.weight: Font.Bold
                    color: "white"
                }
            }
        }

        Text {
            width: parent.width
            text: card.feature.subtitle || ""
            wrapMode: Text.Wrap
            font: Theme.caption
            color: Theme.textSecondary
        }
        Row {
            visible: card.limitation.length > 0
            width: parent.width
            spacing: 6
            DorvIcon {
                name: "exclamationmark.triangle.fill"
                size: 12
                color: Theme.accent
            }
            Text {
                objectName: "featureCard.limitation." + (card.feature.id || "")
                width: parent.width - 18
                text: card.limitation
                wrapMode: Text.Wrap
                font: Theme.caption
                color: Theme.accent
            }
        }
    }
}
