import QtQuick
import Dorv

// The grayscale tab: the display mode with its badge, the switch, and the schedule with its
// times, repeat and days. Everything is read from and written to the manager.
MacTabPage {
    id: page
    objectName: "dorvColorSettingsView"
    property QtObject environment
    // None means the program's own, made with the page.
    property DorvColorSettingsViewModel model

    Component.onCompleted: {
        if (!page.model)
            page.model = programModel.createObject(page)
        page.model.appear()
    }

    Component {
        id: programModel
        DorvColorSettingsViewModel {}
    }

    component GroupBox: Item {
        id: box
        default property alias content: body.data
        property int inset: 14
        width: parent ? parent.width : implicitWidth
        implicitHeight: body.implicitHeight + 2 * inset
        WarmCardModifier {
            anchors.fill: parent
            radius: Theme.groupBoxRadius
        }
        Column {
            id: body
            x: box.inset
            y: box.inset
            width: box.width - 2 * box.inset
        }
    }

    SectionHeader {
        title: "Dorv Color"
        subtitle: "Force your display to grayscale to reduce distractions."
    }

    SessionLimitNote {
        objectName: "dorvColor.sessionLimitation"
        text: page.model ? page.model.sessionLimitation : ""
    }

    GroupBox {
        SettingsRow {
            objectName: "dorvColor.displayMode"
            width: parent.width
            icon: page.model ? page.model.displayModeIcon : "paintpalette.fill"
            title: "Display Mode"
            subtitle: page.model ? page.model.displayModeSubtitle : ""

            Rectangle {
                objectName: "dorvColor.badge"
                readonly property color tone: page.model && page.model.isGrayscale ? Theme.accent : Theme.textSecondary
                width: badgeText.implicitWidth + 16
                height: badgeText.implicitHeight + 8
                radius: 6
                color: Qt.rgba(tone.r, tone.g, tone.b, 0.15)
                Text {
                    id: badgeText
                    anchors.centerIn: parent
                    text: page.model ? page.model.badgeText : ""
                    font.pixelSize: Theme.caption.pixelSize
                    font.weight: Font.DemiBold
                    color: parent.tone
                }
            }
        }
    }

    GroupBox {
        enabled: !!page.model && page.model.isAvailable
        SettingsRow {
            width: parent.width
            icon: "eye"
            title: "Grayscale Mode"
            subtitle: "Removes all color from your display. This is a system-wide setting."
            KitSwitch {
                objectName: "dorvColor.grayscaleSwitch"
                checked: !!page.model && page.model.isGrayscale
                // The manager decides; the switch follows it back.
                onToggled: {
                    const on = checked
                    checked = Qt.binding(() => !!page.model && page.model.isGrayscale)
                    page.model.setGrayscale(on)
                }
            }
        }
    }

    GroupBox {
        inset: 8 + 14
        enabled: !!page.model && page.model.isAvailable
        Column {
            width: parent.width
            spacing: 16

            SettingsRow {
                width: parent.width
                icon: "calendar.badge.clock"
                title: "Schedule"
                subtitle: "Automatically enable grayscale on a schedule."
                KitSwitch {
                    objectName: "dorvColor.scheduleSwitch"
                    checked: !!page.model && page.model.scheduleEnabled
                    onToggled: page.model.scheduleEnabled = checked
                }
            }

            Rectangle {
                visible: !!page.model && page.model.scheduleEnabled
                width: parent.width
                height: 1
                color: Qt.rgba(1, 1, 1, 0.1)
            }

            Row {
                objectName: "dorvColor.times"
                visible: !!page.model && page.model.scheduleEnabled
                spacing: 24

                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Text {
                        text: "Start"
                        font: Theme.caption
                        color: Theme.textSecondary
                    }
                    HourMinuteField {
                        objectName: "dorvColor.start"
                        hour: page.model ? page.model.startHour : 0
                        minute: page.model ? page.model.startMinute : 0
                        onEdited: (h, m) => page.model.setStartTime(h, m)
                    }
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Text {
                        text: "End"
                        font: Theme.caption
                        color: Theme.textSecondary
                    }
                    HourMinuteField {
                        objectName: "dorvColor.end"
                        hour: page.model ? page.model.endHour : 0
                        minute: page.model ? page.model.endMinute : 0
                        onEdited: (h, m) => page.model.setEndTime(h, m)
                    }
                }
                Row {
                    objectName: "dorvColor.spansMidnight"
                    visible: !!page.model && page.model.spansMidnight
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    DorvIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "moon.fill"
                        size: 12
                        color: Theme.accent
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Spans midnight"
                        font: Theme.caption
                        color: Theme.textSecondary
                    }
                }
            }

            Column {
                visible: !!page.model && page.model.scheduleEnabled
                spacing: 8
                Text {
                    text: "Repeat"
                    font: Theme.caption
                    color: Theme.textSecondary
                }
                SegmentedButtonPicker {
                    objectName: "dorvColor.repeat"
                    width: 200
                    options: [{ value: "daily", label: "Daily" }, { value: "weekly", label: "Weekly" }]
                    selection: page.model ? page.model.repeatMode : "daily"
                    onPicked: value => {
                        page.model.repeatMode = value
                        selection = Qt.binding(() => page.model ? page.model.repeatMode : "daily")
                    }
                }
            }

            Column {
                objectName: "dorvColor.days"
                visible: !!page.model && page.model.scheduleEnabled && page.model.repeatMode === "weekly"
                spacing: 8
                Text {
                    text: "Select Days"
                    font: Theme.caption
                    color: Theme.textSecondary
                }
                Row {
                    spacing: 8
                    Repeater {
                        model: page.model ? page.model.weekdays : []
                        delegate: Rectangle {
                            id: day
                            required property string modelData
                            required property int index
                            readonly property bool isSelected: !!page.model && page.model.selectedDays[index] === true
                            objectName: "dorvColor.day." + index
                            width: 36
                            height: 36
                            radius: 18
                            color: isSelected ? Theme.accent : Qt.rgba(1, 1, 1, 0.08)
                            Accessible.role: Accessible.Button
                            Accessible.name: modelData
                            Text {
                                anchors.centerIn: parent
                                text: day.modelData
                                font.pixelSize: 14
                                font.weight: Font.DemiBold
                                color: day.isSelected ? "white" : Theme.textPrimary
                            }
                            TapHandler {
                                onTapped: page.model.toggleDay(day.index)
                            }
                            PointingHandCursor {}
                        }
                    }
                }
            }

            Row {
                objectName: "dorvColor.activeNote"
                visible: !!page.model && page.model.isScheduleActive
                spacing: 8
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: Theme.accent
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Schedule is currently active — grayscale is on"
                    font: Theme.caption
                    color: Theme.accent
                }
            }
        }
    }
}
