import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Dorv

// The detail sheet of a running session, 520 by 660: the countdown in its ring, the name, the
// extend and stop buttons, the timeline bar and what the session blocks, from which the add
// sheet opens. `model` comes from the home screen; the sheet reports `dismiss` (the back
// chevron, or the end time reached) and the home screen closes it.
Rectangle {
    id: root
    property MacActiveSessionViewModel model: null
    signal dismiss()

    width: 520
    height: 660
    color: Theme.background

    Connections {
        target: root.model
        function onDismissRequested() { root.dismiss() }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 0
        visible: root.model !== null

        // 1. The strict badge at the right end.
        Item {
            id: topRow
            Layout.fillWidth: true
            Layout.preferredHeight: badge.height
            Rectangle {
                id: badge
                objectName: "macActiveSession.strictBadge"
                anchors.right: parent.right
                visible: root.model !== null && root.model.isStrict
                width: badgeRow.width + 24
                height: badgeRow.height + 14
                radius: height / 2
                color: Qt.rgba(1, 1, 1, 0.07)
                Row {
                    id: badgeRow
                    anchors.centerIn: parent
                    spacing: 6
                    DorvIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "lock.fill"
                        size: 12
                        color: Theme.textSecondary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Strict"
                        font.pixelSize: 12
                        font.bold: true
                        color: Theme.textSecondary
                    }
                }
            }
        }

        Item { Layout.fillHeight: true }

        // 3. The ring with the countdown.
        Item {
            objectName: "macActiveSession.ring"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 200
            Layout.preferredHeight: 200
            Accessible.role: Accessible.StaticText
            Accessible.name: root.model ? root.model.accessibilityLabel : ""

            ProgressRing {
                anchors.fill: parent
                progress: root.model ? root.model.progress : 0
                lineWidth: 12
                tint: Theme.accent
            }
            Column {
                anchors.centerIn: parent
                spacing: 4
                Text {
                    objectName: "macActiveSession.timeLeft"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: root.model ? root.model.timeLeft : ""
                    font.pixelSize: root.model ? root.model.timeLeftFontSize : 40
                    font.weight: Font.Light
                    color: Theme.accent
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "left"
                    font.pixelSize: 13
                    color: Theme.textSecondary
                }
            }
        }

        // 4. The name.
        Text {
            id: title
            objectName: "macActiveSession.title"
            Layout.topMargin: 20
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: root.model ? root.model.name : ""
            font.pixelSize: 24
            font.bold: true
            color: Theme.textPrimary
            elide: Text.ElideRight
            maximumLineCount: 1
        }

        // 5. Extend and stop.
        Row {
            id: buttons
            objectName: "macActiveSession.buttons"
            Layout.topMargin: 18
            Layout.alignment: Qt.AlignHCenter
            spacing: 10
            RoundIconButton {
                objectName: "macActiveSession.extend"
                visible: root.model !== null && root.model.showExtend
                systemName: "plus"
                tint: "white"
                size: 44
                Accessible.name: "Extend session"
                onClicked: root.model.extend()
                PointingHandCursor {}
            }
            RoundIconButton {
                objectName: "macActiveSession.stop"
                visible: root.model !== null && root.model.showStop
                systemName: "stop.fill"
                tint: Theme.systemRed
                size: 44
                Accessible.name: "Stop session"
                onClicked: root.model.stop()
                PointingHandCursor {}
            }
        }

        // 6. The timeline bar.
        TimelineBar {
            id: timeline
            objectName: "macActiveSession.timeline"
            Layout.topMargin: 24
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(260, root.width - 40)
            start: root.model ? root.model.startTime : new Date()
            end: root.model ? root.model.endTime : new Date()
            progress: root.model ? root.model.progress : 0
        }

        // 7. What the session blocks.
        Item {
            id: card
            objectName: "macActiveSession.card"
            // The list scrolls within at most 150 points, less when the sheet has no more room.
            readonly property real chrome: 28 + cardHeader.height + cardColumn.spacing
            visible: root.model !== null && root.model.hasListContent
            Layout.topMargin: 20
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(320, root.width - 40)
            // What the parts above leave of the sheet, with the flexible spaces at nothing.
            readonly property real room: root.height - 40 - topRow.height - 200 - 20 - title.height - 18
                                         - buttons.height - 24 - timeline.height - 20
            Layout.preferredHeight: Math.min(chrome + Math.min(150, lists.height), Math.max(chrome, room))

            WarmCardModifier {
                anchors.fill: parent
                radius: 20
            }
            Column {
                id: cardColumn
                x: 14
                y: 14
                width: parent.width - 28
                spacing: 10

                Item {
                    id: cardHeader
                    width: parent.width
                    height: Math.max(sectionLabel.height, addChip.visible ? addChip.height : 0)
                    SectionLabel {
                        id: sectionLabel
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Dorved in this session"
                    }
                    PillChip {
                        id: addChip
                        objectName: "macActiveSession.addChip"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        visible: root.model !== null && root.model.canAddContent
                        text: "Add"
                        systemImage: "plus"
                        style: "orangeSoft"
                        Accessible.name: "Add apps or websites to this session"
                        onClicked: root.model.showingAddContent = true
                        PointingHandCursor {}
                    }
                }

                Flickable {
                    id: scroll
                    width: parent.width
                    height: Math.max(0, card.height - card.chrome)
                    contentHeight: lists.height
                    clip: true
                    ScrollBar.vertical: ScrollBar { policy: scroll.contentHeight > scroll.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

                    Column {
                        id: lists
                        width: scroll.width
                        spacing: 10

                        Row {
                            objectName: "macActiveSession.macGroup"
                            visible: root.model !== null && root.model.showsMacGroup
                            spacing: 5
                            DorvIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "desktopcomputer"
                                size: 11
                                color: Theme.textSecondary
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "This computer"
                                font.pixelSize: 11
                                font.weight: Font.DemiBold
                                color: Theme.textSecondary
                            }
                        }
                        Repeater {
                            model: root.model ? root.model.displayedApps : []
                            Row {
                                id: appRow
                                required property var modelData
                                objectName: "macActiveSession.app"
                                spacing: 8
                                Item {
                                    width: 20
                                    height: 20
                                    AppIconImage {
                                        anchors.centerIn: parent
                                        source: appRow.modelData.icon
                                        size: 20
                                        fallbackSize: 14
                                        fallbackColor: Theme.accent
                                    }
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: appRow.modelData.name
                                    font.pixelSize: 14
                                    color: Theme.textPrimary
                                    elide: Text.ElideRight
                                    width: Math.min(implicitWidth, lists.width - 28)
                                }
                            }
                        }
                        Repeater {
                            model: root.model ? root.model.displayedWebsites : []
                            Row {
                                id: siteRow
                                required property string modelData
                                objectName: "macActiveSession.website"
                                spacing: 8
                                Item {
                                    width: 20
                                    height: 20
                                    DorvIcon {
                                        anchors.centerIn: parent
                                        name: root.model && root.model.websitesNotBlocked.length > 0
                                              ? "exclamationmark.triangle.fill" : "globe"
                                        size: 14
                                        color: root.model && root.model.websitesNotBlocked.length > 0
                                               ? Theme.systemOrange : Theme.accent
                                    }
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: siteRow.modelData
                                          + (root.model && root.model.websitesNotBlocked.length > 0
                                             ? " — not blocked" : "")
                                    font.pixelSize: 14
                                    color: Theme.textPrimary
                                    elide: Text.ElideRight
                                    width: Math.min(implicitWidth, lists.width - 28)
                                }
                            }
                        }
                        Text {
                            objectName: "macActiveSession.websitesNotBlocked"
                            visible: text.length > 0
                            text: root.model ? root.model.websitesNotBlocked : ""
                            width: lists.width
                            wrapMode: Text.WordWrap
                            font.pixelSize: 12
                            color: Theme.systemOrange
                        }

                        Item {
                            visible: root.model !== null && root.model.showsPhoneGroup
                            width: phoneHeader.width
                            height: phoneHeader.height + phoneHeader.y
                            Row {
                                id: phoneHeader
                                objectName: "macActiveSession.phoneGroup"
                                y: root.model !== null && root.model.showsMacGroup ? 6 : 0
                                spacing: 5
                                DorvIcon {
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: "iphone"
                                    size: 11
                                    color: Theme.textSecondary
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "iPhone"
                                    font.pixelSize: 11
                                    font.weight: Font.DemiBold
                                    color: Theme.textSecondary
                                }
                            }
                        }
                        Repeater {
                            model: root.model ? root.model.phoneRows : []
                            Row {
                                id: countRow
                                required property var modelData
                                objectName: "macActiveSession.count"
                                spacing: 8
                                Item {
                                    width: 20
                                    height: 20
                                    DorvIcon {
                                        anchors.centerIn: parent
                                        name: countRow.modelData.icon
                                        size: 14
                                        color: Theme.accent
                                    }
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: countRow.modelData.text
                                    font.pixelSize: 14
                                    color: Theme.textPrimary
                                }
                            }
                        }
                    }
                }
            }
        }

        Item { Layout.fillHeight: true }
    }

    BackChevronOverlay {
        objectName: "macActiveSession.back"
        x: 16
        y: 16
        onClicked: root.model.close()
        PointingHandCursor {}
    }

    // The add sheet, over the detail sheet while it shows.
    Rectangle {
        anchors.fill: parent
        visible: addSheet.active
        color: Qt.rgba(0, 0, 0, 0.5)
        MouseArea { anchors.fill: parent }
    }
    Loader {
        id: addSheet
        anchors.centerIn: parent
        active: root.model !== null && root.model.showingAddContent
        sourceComponent: MacAddToSessionView {
            model: root.model.addContentModel
        }
    }
}
