import QtQuick
import QtQuick.Window
import QtQuick.Controls
import Dorv

// The eye-break tab: the section sidebar and the selected section's page.
Item {
    id: page
    objectName: "dorvScreenSettingsView"
    property var environment
    // The program's own model unless one is given.
    property DorvScreenSettingsViewModel model: null
    property bool showDeepFocusAppsSheet: false
    // Gives the deep-focus sheet its model; without it the sheet makes the program's own.
    property var makeSheetModel: null
    readonly property var settings: model ? model.settings : ({})

    Component.onCompleted: if (!model) model = programModel.createObject(page)
    Component { id: programModel; DorvScreenSettingsViewModel {} }

    function sectionIcon(title) {
        for (const section of model.sections)
            if (section.title === title)
                return section.icon
        return ""
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Loader {
        anchors.fill: parent
        active: !!page.model
        sourceComponent: body
    }

    Component {
        id: body
        Item {
    MacSectionSidebar {
        id: sidebar
        objectName: "dorvScreenSettings.sidebar"
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        sections: page.model.sections.map(section => section.title)
        selection: page.model.selectedSection
        icon: function(title) { return page.sectionIcon(title) }
        onSelected: title => {
            page.showDeepFocusAppsSheet = false
            page.model.selectedSection = title
        }
    }

    Loader {
        id: section
        objectName: "dorvScreenSettings.section"
        anchors.left: sidebar.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        sourceComponent: page.model.selectedSection === "Smart Pause" ? smartPause
                       : page.model.selectedSection === "Appearance" ? appearance
                       : page.model.selectedSection === "Notifications" ? notifications : general
    }
        }
    }

    component FieldSwitch: KitSwitch {
        property string field
        checked: !!page.settings[field]
        onToggled: page.model.setValue(field, checked)
    }

    // The kit's pop-up button with a drawn chevron in place of the style's image.
    component FieldComboBox: KitComboBox {
        id: combo
        indicator: Text {
            x: combo.width - width - 8
            y: (combo.height - height) / 2
            text: "▾"
            font.pixelSize: 12
            color: Theme.textSecondary
        }
    }

    component Divider: Rectangle {
        width: parent ? parent.width : 0
        height: 1
        color: Theme.cardStroke
    }

    component Choice: Column {
        id: choice
        property string label
        property string caption
        property string field
        property var labels: []
        width: parent ? parent.width : 0
        spacing: 12
        SectionLabel { text: choice.label }
        SegmentedButtonPicker {
            objectName: "dorvScreenSettings.picker." + choice.field
            width: choice.width
            selection: page.settings[choice.field]
            options: choice.labels.map((label, index) => ({ value: page.model.choiceValue(choice.field, index),
                                                              label: label }))
            onPicked: value => page.model.setValue(choice.field, value)
        }
        Text {
            text: choice.caption
            font: Theme.caption
            color: Theme.textSecondary
        }
    }

    component SmartPauseRow: Item {
        id: smartRow
        property string icon
        property string title
        property string subtitle
        property string field
        property bool hasOptions: false
        property bool rowEnabled: limitation.length === 0
        // Why this desktop keeps the check from working; the row says so under its subtitle.
        property string limitation: ""
        signal optionsClicked()
        width: parent ? parent.width : 0
        implicitHeight: Math.max(32, texts.implicitHeight) + 24

        Rectangle {
            id: badge
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            opacity: smartRow.rowEnabled ? 1 : 0.45
            width: 32
            height: 32
            radius: 10
            color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.16)
            DorvIcon {
                anchors.centerIn: parent
                name: smartRow.icon
                size: 16
                color: Theme.accent
            }
        }
        Column {
            id: texts
            anchors.left: badge.right
            anchors.leftMargin: 14
            anchors.right: trailing.left
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                width: parent.width
                text: smartRow.title
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Theme.textPrimary
                opacity: smartRow.rowEnabled ? 1 : 0.45
                elide: Text.ElideRight
            }
            Text {
                width: parent.width
                text: smartRow.subtitle
                font: Theme.caption
                color: Theme.textSecondary
                opacity: smartRow.rowEnabled ? 1 : 0.45
                wrapMode: Text.Wrap
            }
            LimitationLine {
                width: parent.width
                text: smartRow.limitation
                textObjectName: "dorvScreenSettings.limitation." + smartRow.field
            }
        }
        Row {
            id: trailing
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            KitButton {
                objectName: "dorvScreenSettings.options." + smartRow.field
                anchors.verticalCenter: parent.verticalCenter
                visible: smartRow.hasOptions && !!page.settings[smartRow.field] && smartRow.rowEnabled
                small: true
                text: "Options..."
                onClicked: smartRow.optionsClicked()
            }
            FieldSwitch {
                objectName: "dorvScreenSettings.switch." + smartRow.field
                anchors.verticalCenter: parent.verticalCenter
                field: smartRow.field
                enabled: smartRow.rowEnabled
                // A check that cannot be made here never shows as on.
                checked: !!page.settings[smartRow.field] && smartRow.rowEnabled
            }
        }
    }

    Component {
        id: general
        MacTabPage {
            SectionHeader { title: "Dorv Screen"; subtitle: "20-20-20 rule for eye health" }
            SessionLimitNote {
                objectName: "dorvScreenSettings.overlayLimitation"
                text: page.model.overlayLimitation
            }
            SettingsRow {
                width: parent.width
                icon: "eye"
                title: "Enable Dorv Screen"
                subtitle: page.model.enableSubtitle
                FieldSwitch { objectName: "dorvScreenSettings.enable"; field: "isEnabled" }
            }
            Divider {}
            Choice {
                label: "Break Interval"
                caption: "How often to take an eye break"
                field: "intervalMinutes"
                labels: page.model.intervalLabels
            }
            Choice {
                label: "Break Duration"
                caption: "How long each break lasts"
                field: "breakDurationSeconds"
                labels: page.model.durationLabels
            }
            Divider {}
            SettingsRow {
                width: parent.width
                icon: "forward.fill"
                title: "Allow Skipping"
                subtitle: "Let users skip breaks when needed"
                FieldSwitch { field: "allowSkip" }
            }
            Divider { visible: !!page.settings.isEnabled }
            Rectangle {
                id: statusCard
                objectName: "dorvScreenSettings.statusCard"
                visible: !!page.settings.isEnabled
                width: parent.width
                height: status.implicitHeight + 32
                radius: 10
                color: Theme.cardFill
                border.width: 1
                border.color: Theme.cardStroke
                property string countdown: page.model.shownCountdown()

                // Whole minutes until the last one, then every second; never while the window is
                // hidden or minimised.
                Timer {
                    id: countdownTick
                    interval: page.model.countdownTickInterval()
                    repeat: true
                    running: statusCard.visible && !page.model.isPaused
                             && statusCard.Window.visibility !== Window.Hidden
                             && statusCard.Window.visibility !== Window.Minimized
                    onRunningChanged: if (running) countdownTick.refresh()
                    onTriggered: countdownTick.refresh()
                    function refresh() {
                        statusCard.countdown = page.model.shownCountdown();
                        countdownTick.interval = page.model.countdownTickInterval();
                    }
                }
                // A countdown set afresh (the interval changed, a break ended) shows at once, and
                // the next tick counts from it.
                Connections {
                    target: page.model
                    function onCountdownRestarted() {
                        countdownTick.refresh();
                        if (countdownTick.running)
                            countdownTick.restart();
                    }
                }

                Column {
                    id: status
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 8
                    Item {
                        width: parent.width
                        height: 22
                        Row {
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 8
                            DorvIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: page.model.isPaused ? "pause.circle.fill" : "play.circle.fill"
                                size: 16
                                color: page.model.isPaused ? Theme.systemOrange : Theme.systemGreen
                            }
                            Text {
                                objectName: "dorvScreenSettings.state"
                                anchors.verticalCenter: parent.verticalCenter
                                text: page.model.isPaused ? "Paused" : "Active"
                                font.pixelSize: 14
                                font.weight: Font.Medium
                                color: Theme.textPrimary
                            }
                        }
                        Text {
                            objectName: "dorvScreenSettings.reason"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            visible: page.model.isPaused && page.model.pauseReason.length > 0
                            text: page.model.pauseReason
                            font: Theme.caption
                            color: Theme.textSecondary
                        }
                    }
                    Row {
                        visible: !page.model.isPaused
                        spacing: 6
                        Text {
                            text: "Next break in:"
                            font.pixelSize: 14
                            color: Theme.textSecondary
                        }
                        Text {
                            objectName: "dorvScreenSettings.countdown"
                            text: statusCard.countdown
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            font.family: "DejaVu Sans Mono"
                            color: Theme.textPrimary
                        }
                    }
                    Row {
                        spacing: 12
                        KitButton {
                            objectName: "dorvScreenSettings.pauseResume"
                            kind: page.model.isPaused ? "prominent" : "bordered"
                            text: page.model.isPaused ? "Resume" : "Pause"
                            onClicked: page.model.isPaused ? page.model.resume() : page.model.pause()
                        }
                        KitButton {
                            objectName: "dorvScreenSettings.testBreak"
                            text: "Test Break"
                            onClicked: page.model.testBreak()
                        }
                    }
                }
            }
        }
    }

    Component {
        id: smartPause
        MacTabPage {
            SectionHeader { title: "Smart Pause"; subtitle: "Automatically pause Dorv Screen during specific activities" }
            Item {
                width: parent.width
                height: conditions.height
                WarmCardModifier {
                    anchors.fill: parent
                    radius: 16
                }
                Column {
                    id: conditions
                    width: parent.width
                    SmartPauseRow {
                        icon: "video.fill"; title: "Meetings or Calls"
                        subtitle: "Pauses breaks during calls and online meetings"
                        field: "smartPause.pauseDuringMeetings"
                    }
                    Rectangle { x: 56; width: parent.width - 56; height: 1; color: Theme.cardStroke }
                    SmartPauseRow {
                        icon: "play.rectangle.fill"; title: "Video playback"
                        subtitle: "Pauses breaks while any video is playing"
                        field: "smartPause.pauseDuringVideo"
                        limitation: page.model.windowChecksLimitation
                    }
                    Rectangle { x: 56; width: parent.width - 56; height: 1; color: Theme.cardStroke }
                    SmartPauseRow {
                        icon: "brain.head.profile"; title: "Deep focus apps"
                        subtitle: "Pauses breaks when your chosen apps are active"
                        field: "smartPause.pauseDuringDeepFocusApps"
                        limitation: page.model.windowChecksLimitation
                        hasOptions: true
                        onOptionsClicked: page.showDeepFocusAppsSheet = true
                    }
                    Rectangle { x: 56; width: parent.width - 56; height: 1; color: Theme.cardStroke }
                    SmartPauseRow {
                        icon: "gamecontroller.fill"; title: "Gaming"
                        subtitle: "Pauses breaks while you play fullscreen games"
                        field: "smartPause.pauseDuringGaming"
                        limitation: page.model.windowChecksLimitation
                    }
                    Rectangle { x: 56; width: parent.width - 56; height: 1; color: Theme.cardStroke }
                    SmartPauseRow {
                        icon: "record.circle"; title: "Screen recording or sharing"
                        subtitle: "Pauses breaks when you're sharing or recording your screen"
                        field: "smartPause.pauseDuringScreenRecording"
                        limitation: page.model.screenRecordingLimitation
                        rowEnabled: page.model.screenRecordingAvailable
                    }
                    PermissionInlineHint {
                        objectName: "dorvScreenSettings.screenRecordingHint"
                        visible: page.model.showScreenRecordingHint
                        x: 16
                        width: parent.width - 32
                        height: visible ? implicitHeight + 12 : 0
                        text: "Needs Screen Recording permission — the desktop hides the window titles this detection reads."
                        actionTitle: "Enable"
                        action: function() { page.model.requestScreenRecording() }
                    }
                }
            }
            Column {
                width: parent.width
                spacing: 8
                topPadding: 16
                Item {
                    width: parent.width
                    height: 28
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Cooldown after smart pause ends"
                            font: Theme.body
                            color: Theme.textPrimary
                        }
                        DorvIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "questionmark.circle"
                            size: 16
                            color: Theme.textSecondary
                            HoverHandler { id: helpHover }
                            ToolTip.visible: helpHover.hovered
                            ToolTip.text: "Wait time before resuming after a smart pause condition ends"
                        }
                    }
                    FieldComboBox {
                        objectName: "dorvScreenSettings.cooldown"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: 120
                        model: page.model.cooldownLabels
                        currentIndex: page.model.choiceIndex("cooldownMinutes", page.settings.cooldownMinutes)
                        onActivated: index => page.model.setValue("cooldownMinutes",
                                                                   page.model.choiceValue("cooldownMinutes", index))
                    }
                }
            }
            Divider {}
            Column {
                width: parent.width
                spacing: 16
                SectionLabel { text: "When you're away" }
                Item {
                    width: parent.width
                    height: 28
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Pause or resume Dorv Screen when I step away"
                        font: Theme.body
                        color: Theme.textPrimary
                    }
                    FieldComboBox {
                        objectName: "dorvScreenSettings.away"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: 140
                        enabled: page.model.awayLimitation.length === 0
                        model: page.model.awayLabels
                        currentIndex: page.model.awayChoice
                        onActivated: index => page.model.setValue("awayDetection", index)
                    }
                }
                Column {
                    width: parent.width
                    spacing: 4
                    Text {
                        objectName: "dorvScreenSettings.awayDescription"
                        text: page.model.awayDescription
                        font: Theme.caption
                        color: Theme.textSecondary
                    }
                    LimitationLine {
                        width: parent.width
                        text: page.model.awayLimitation
                        textObjectName: "dorvScreenSettings.awayLimitation"
                    }
                }
            }

            Sheet {
                objectName: "deepFocusAppsSheet.presenter"
                presented: page.showDeepFocusAppsSheet
                onDismissed: page.showDeepFocusAppsSheet = false
                Loader {
                    active: page.showDeepFocusAppsSheet
                    sourceComponent: DeepFocusAppsSheet {
                        model: page.makeSheetModel ? page.makeSheetModel() : null
                        onDone: page.showDeepFocusAppsSheet = false
                    }
                }
            }
        }
    }

    Component {
        id: appearance
        MacTabPage {
            SectionHeader { title: "Appearance"; subtitle: "Customize how the break screen looks" }
            Column {
                width: parent.width
                spacing: 8
                SectionLabel { text: "Break Screen Title" }
                KitTextField {
                    objectName: "dorvScreenSettings.title"
                    width: Math.min(400, parent.width)
                    placeholderText: "Title"
                    text: page.settings.customTitle
                    onTextEdited: page.model.setValue("customTitle", text)
                }
            }
            Column {
                width: parent.width
                spacing: 8
                SectionLabel { text: "Break Screen Message" }
                KitTextField {
                    objectName: "dorvScreenSettings.message"
                    width: Math.min(400, parent.width)
                    placeholderText: "Message"
                    text: page.settings.customMessage
                    onTextEdited: page.model.setValue("customMessage", text)
                }
            }
            Divider {}
            Column {
                width: parent.width
                spacing: 12
                SectionLabel { text: "Preview" }
                DorvScreenPreviewCard { title: page.settings.customTitle }
            }
        }
    }

    Component {
        id: notifications
        MacTabPage {
            SectionHeader { title: "Notifications"; subtitle: "Configure break notifications" }
            PermissionBanner {
                objectName: "dorvScreenSettings.notificationsBanner"
                visible: page.model.notificationsDenied
                width: parent.width
                title: "Notifications Are Turned Off"
                message: "No notification server answers, so break alerts can't be shown. Start one (your desktop's own, or dunst or mako), then check again."
                openSettingsAction: page.model.canOpenNotificationSettings
                                    ? function() { page.model.openNotificationSettings() } : null
                recheckAction: function() { page.model.recheckNotifications() }
            }
            SettingsRow {
                width: parent.width
                icon: "speaker.wave.2.fill"
                title: "Play sound on break"
                subtitle: "Play a sound when break starts"
                FieldSwitch { field: "playSoundOnBreak" }
            }
            Divider {}
            SettingsRow {
                width: parent.width
                icon: "bell.badge.fill"
                title: "Notify before break"
                subtitle: "Show notification before break starts"
                FieldSwitch {
                    objectName: "dorvScreenSettings.notify"
                    field: "showNotificationBeforeBreak"
                    enabled: !page.model.notificationsDenied
                }
            }
            Item {
                visible: !!page.settings.showNotificationBeforeBreak
                width: parent.width
                height: 28
                Text {
                    x: 56
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Notification advance time"
                    font: Theme.body
                    color: Theme.textSecondary
                }
                FieldComboBox {
                    objectName: "dorvScreenSettings.advance"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 140
                    model: page.model.advanceLabels
                    currentIndex: page.model.choiceIndex("notificationAdvanceSeconds",
                                                         page.settings.notificationAdvanceSeconds)
                    onActivated: index => page.model.setValue("notificationAdvanceSeconds",
                                                              page.model.choiceValue("notificationAdvanceSeconds", index))
                }
            }
        }
    }
}
