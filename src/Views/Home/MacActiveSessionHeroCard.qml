import QtQuick
import Dorv

// One running session: a progress ring with the time left, the name, the end and the time left,
// and the extend and stop chips. While `live` its clock wakes when something shown changes.
Item {
    id: card
    property string name
    property date startTime
    property date endTime
    property string badgeIcon: ""
    property string badgeHelp: ""
    property bool showExtend: false
    property bool showStop: false
    // "Websites are not blocked: …", shown under the end time.
    property string websitesNotBlocked: ""
    property string stopIdentifier: ""
    property bool hasTap: false
    property bool live: true
    property date now: new Date()
    signal stop()
    signal extend()
    signal tap()

    readonly property var values: SessionCards.heroCard(startTime, endTime, now)

    width: parent ? parent.width : implicitWidth
    implicitWidth: 560
    implicitHeight: content.implicitHeight + 32

    Timer {
        objectName: "heroCard.clock"
        // The clock only redraws the card: it stops while the card is not seen. It wakes when
        // something shown changes, and at least once a minute so that a change of the wall clock
        // or a wake from sleep shows soon.
        interval: SessionCards.heroCardWaitMs(card.startTime, card.endTime, card.now, ring.steps)
        repeat: true
        running: card.live && card.visible && card.Window.visibility !== Window.Hidden &&
                 card.Window.visibility !== Window.Minimized
        onRunningChanged: if (running) card.now = new Date()
        onTriggered: card.now = new Date()
    }

    Rectangle {
        anchors.fill: parent
        radius: 28
        color: Qt.rgba(1, 1, 1, 0.07)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.10)
    }

    TapHandler {
        onTapped: if (card.hasTap) card.tap()
    }

    Row {
        id: content
        x: 16
        y: 16
        spacing: 18

        Item {
            objectName: "heroCard.ring"
            width: 90
            height: 90
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.ProgressBar
            Accessible.name: "Session progress"
            Accessible.description: card.values.accessibilityValue

            ProgressRing {
                id: ring
                anchors.fill: parent
                progress: card.values.progress
                lineWidth: 7
                tint: Theme.accent
            }
            Text {
                objectName: "heroCard.timeLeft"
                anchors.centerIn: parent
                width: parent.width
                leftPadding: 16
                rightPadding: 16
                horizontalAlignment: Text.AlignHCenter
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: Math.floor(card.values.timeLeftFontSize * 0.7)
                text: card.values.timeLeft
                font.pixelSize: card.values.timeLeftFontSize
                font.bold: true
                color: Theme.accent
            }
        }

        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12

            Row {
                spacing: 6
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.name
                    font.pixelSize: 22
                    font.bold: true
                    color: Theme.textPrimary
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                DorvIcon {
                    visible: card.badgeIcon.length > 0
                    anchors.verticalCenter: parent.verticalCenter
                    name: card.badgeIcon
                    size: 14
                    color: Theme.textSecondary
                    Accessible.name: card.badgeHelp
                }
            }

            Text {
                objectName: "heroCard.endsText"
                text: card.values.endsText
                font.pixelSize: 13
                color: Theme.textSecondary
            }

            Row {
                objectName: "heroCard.websitesNotBlocked"
                visible: card.websitesNotBlocked.length > 0
                spacing: 6
                DorvIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "exclamationmark.triangle.fill"
                    size: 12
                    color: Theme.systemOrange
                }
                Text {
                    text: card.websitesNotBlocked
                    width: Math.max(120, card.width - 16 - 90 - 18 - 18 - 32)
                    wrapMode: Text.WordWrap
                    font.pixelSize: 12
                    color: Theme.systemOrange
                }
            }

            Row {
                spacing: 6
                visible: card.showExtend || card.showStop
                PillChip {
                    visible: card.showExtend
                    text: "+"
                    style: "orangeSoft"
                    Accessible.name: "Extend session"
                    onClicked: card.extend()
                    PointingHandCursor {}
                }
                PillChip {
                    visible: card.showStop
                    objectName: card.stopIdentifier
                    text: "Stop"
                    style: "redSoft"
                    Accessible.name: "Stop session"
                    onClicked: card.stop()
                    PointingHandCursor {}
                }
            }
        }
    }
}
