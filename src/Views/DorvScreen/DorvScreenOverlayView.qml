import QtQuick
import QtQuick.Controls
import Dorv

// The content of one break panel: the darkened screen, the clock, the title, the fixed message,
// the countdown, and Skip (when allowed) and Lock Screen at the bottom.
Item {
    id: view
    objectName: "dorvScreenOverlayView"
    property DorvScreenOverlayModel model
    property string minutes: model ? model.minutesText() : "00"
    property string seconds: model ? model.secondsText() : "00"
    property string clock: model ? model.clockText() : ""

    function refresh() {
        if (!model)
            return
        minutes = model.minutesText()
        seconds = model.secondsText()
        clock = model.clockText()
    }

    Timer {
        interval: 1000
        repeat: true
        running: !!view.model && view.visible
        onTriggered: view.refresh()
    }

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.85)
    }
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0.0; color: Qt.rgba(1, 1, 1, 0.08) }
            GradientStop { position: 0.5; color: "transparent" }
            GradientStop { position: 1.0; color: Qt.rgba(0, 0, 0, 0.30) }
        }
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 300
        gradient: Gradient {
            GradientStop { position: 0.0; color: Qt.rgba(1, 1, 1, 0.05) }
            GradientStop { position: 1.0; color: "transparent" }
        }
    }

    Text {
        objectName: "dorvScreenOverlay.clock"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 60
        text: view.clock
        font.pixelSize: 18
        font.weight: Font.Medium
        color: Qt.rgba(1, 1, 1, 0.70)
    }

    Column {
        anchors.centerIn: parent
        width: parent.width
        spacing: 24

        Text {
            objectName: "dorvScreenOverlay.title"
            anchors.horizontalCenter: parent.horizontalCenter
            text: view.model ? view.model.title : ""
            font.pixelSize: 64
            font.bold: true
            color: "white"
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width - 120
            text: view.model ? view.model.message : ""
            font.pixelSize: 22
            color: Qt.rgba(1, 1, 1, 0.75)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 200
            height: 41
            Rectangle {
                anchors.centerIn: parent
                width: 200
                height: 1
                color: Qt.rgba(1, 1, 1, 0.20)
            }
        }
        Row {
            objectName: "dorvScreenOverlay.countdown"
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 4
            Text {
                objectName: "dorvScreenOverlay.minutes"
                text: view.minutes
                font.pixelSize: 80
                font.weight: Font.Medium
                font.family: "DejaVu Sans Mono"
                color: "white"
            }
            Text {
                text: ":"
                y: -5
                font.pixelSize: 80
                font.weight: Font.Medium
                color: Qt.rgba(1, 1, 1, 0.70)
            }
            Text {
                objectName: "dorvScreenOverlay.seconds"
                text: view.seconds
                font.pixelSize: 80
                font.weight: Font.Medium
                font.family: "DejaVu Sans Mono"
                color: Qt.rgba(1, 1, 1, 0.90)
            }
        }
    }

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 80
        spacing: 16

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 16
            OverlayButton {
                objectName: "dorvScreenOverlay.skip"
                visible: !!view.model && view.model.allowSkip
                symbol: "forward.fill"
                text: "Skip"
                onClicked: view.model.skip()
            }
            OverlayButton {
                objectName: "dorvScreenOverlay.lock"
                symbol: "lock.fill"
                text: "Lock Screen"
                onClicked: view.model.lockScreen()
            }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: !!view.model && view.model.allowSkip
            text: "Press Esc twice to skip"
            font.pixelSize: 14
            color: Qt.rgba(1, 1, 1, 0.40)
        }
    }

    component OverlayButton: AbstractButton {
        id: button
        property string symbol
        implicitWidth: label.implicitWidth + 56
        implicitHeight: label.implicitHeight + 28
        focusPolicy: Qt.NoFocus
        HoverHandler { cursorShape: Qt.PointingHandCursor }
        background: Rectangle {
            radius: height / 2
            color: Qt.rgba(1, 1, 1, 0.20)
            border.color: Qt.rgba(1, 1, 1, 0.30)
            border.width: 1
        }
        contentItem: Item {
            Row {
                id: label
                anchors.centerIn: parent
                spacing: 8
                DorvIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: button.symbol
                    size: 15
                    color: "white"
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: button.text
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: "white"
                }
            }
        }
    }
}
