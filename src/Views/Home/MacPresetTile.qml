import QtQuick
import Dorv

// A tile of the presets grid: a click runs `tapped`, holding still for 0.7 s runs
// `longPressed` (only with `hasLongPress`); moving more than 10 pt cancels both.
Item {
    id: tile
    property string title
    property string subtitle
    property string systemImage
    property bool isActive: false
    property bool isIOSOnly: false
    property string rowIdentifier: ""
    property bool hasLongPress: false
    property MacPresetTilePress press: MacPresetTilePress {}
    signal tapped()
    signal longPressed()

    width: 112
    implicitWidth: 112
    implicitHeight: stack.implicitHeight + 28

    Binding { target: tile.press; property: "hasLongPress"; value: tile.hasLongPress }
    Connections {
        target: tile.press
        function onTapped() { tile.tapped() }
        function onLongPressed() { tile.longPressed() }
    }

    Accessible.role: Accessible.Button
    Accessible.name: title + ", " + subtitle
    Accessible.description: hasLongPress ? "Click to edit. Press and hold to start." : ""

    property real hoverScale: tile.press.isHovering && !tile.press.isPressing ? 1.02 : 1.0
    Behavior on hoverScale { NumberAnimation { duration: Kit.pressDuration; easing: Kit.pressCurve } }

    Item {
        id: face
        anchors.fill: parent
        transform: Scale {
            origin.x: face.width / 2
            origin.y: face.height / 2
            xScale: tile.hoverScale
            yScale: tile.hoverScale
        }
        PressedEffect {
            pressed: tile.press.isPressing
            pressScale: 0.95
        }

        Rectangle {
            id: shadow
            x: 0
            y: tile.press.isPressing ? 3 : 6
            width: parent.width
            height: parent.height
            radius: 24
            color: Qt.rgba(0, 0, 0, 0.35)
            opacity: tile.press.isPressing ? 0.5 : 0.35
        }

        Rectangle {
            objectName: "presetTile.background"
            anchors.fill: parent
            radius: 24
            color: tile.isActive ? Theme.accent : Qt.rgba(1, 1, 1, 0.08)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, tile.isActive ? 0.5 : 0.3)
        }

        Column {
            id: stack
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 16

            Rectangle {
                width: 28
                height: 28
                radius: 10
                color: tile.isActive ? Qt.rgba(1, 1, 1, 0.22) : Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.16)
                DorvIcon {
                    anchors.centerIn: parent
                    name: tile.systemImage
                    size: 15
                    color: tile.isActive ? "white" : Theme.accent
                }
            }

            Column {
                width: parent.width
                spacing: 2
                Text {
                    objectName: tile.rowIdentifier
                    width: parent.width
                    text: tile.title
                    font.pixelSize: 15
                    font.bold: true
                    // Wide fonts shrink a little before they elide.
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 12
                    color: tile.isActive ? "white" : Theme.textPrimary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Row {
                    width: parent.width
                    spacing: 4
                    Text {
                        width: Math.min(implicitWidth, parent.width - (phone.visible ? phone.width + 4 : 0))
                        text: tile.subtitle
                        font.pixelSize: 12
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: tile.isActive ? Qt.rgba(1, 1, 1, 0.8) : Theme.textSecondary
                    }
                    DorvIcon {
                        id: phone
                        visible: tile.isIOSOnly
                        anchors.verticalCenter: parent.verticalCenter
                        name: "iphone"
                        size: 11
                        color: tile.isActive ? Qt.rgba(1, 1, 1, 0.8) : Theme.textSecondary
                        Accessible.name: "Dorvs on iPhone"
                    }
                }
            }
        }
    }

    MouseArea {
        id: area
        property point origin
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onContainsMouseChanged: tile.press.isHovering = containsMouse
        onPressed: mouse => {
            origin = Qt.point(mouse.x, mouse.y);
            tile.press.change(0, 0);
        }
        onPositionChanged: mouse => {
            if (pressed)
                tile.press.change(mouse.x - origin.x, mouse.y - origin.y);
        }
        onReleased: tile.press.end()
        onCanceled: tile.press.end()
    }
}
