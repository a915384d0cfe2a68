import QtQuick
import QtQuick.Controls
import Dorv

// The schedule form, 600 by 700 where the window has room (its presenter may make it shorter or
// narrower: down to 352 wide its rows wrap, so that every control stays in sight):
// the fixed header with the title and Cancel, the name, trigger, duration and repeat sections and
// the content (or the scrolling note) scrolling in between, and the fixed footer with Save and
// Delete. `form` holds the state and the rules; the sheet never closes itself.
Rectangle {
    id: view
    property MacAddScheduleViewModel form
    objectName: "macAddSession"

    width: 600
    height: 700
    color: Theme.background

    readonly property int timeTrigger: 1
    readonly property int manualTrigger: 0
    readonly property int scrollingTrigger: 2
    readonly property int limitTrigger: 3

    Shortcut {
        sequence: "Ctrl+Escape"
        onActivated: view.form.cancel()
    }
    Shortcut {
        sequence: "Ctrl+Return"
        enabled: view.form.canSave
        onActivated: view.form.save()
    }

    component Caption: Text {
        font: Theme.caption
        color: Theme.textSecondary
        wrapMode: Text.Wrap
    }
    component Divider: Rectangle {
        height: 1
        color: Qt.rgba(1, 1, 1, 0.1)
    }
    component NumberField: KitTextField {
        id: numberField
        property int value
        signal committed(int value)
        width: 80
        height: 28
        placeholderText: "Value"
        horizontalAlignment: TextInput.AlignRight
        font.pixelSize: 13
        placeholderTextColor: Theme.textSecondary
        validator: RegularExpressionValidator { regularExpression: /-?[0-9,. \xa0]*/ }
        background: Rectangle {
            radius: 6
            color: Qt.rgba(1, 1, 1, 0.08)
            border.width: 1
            border.color: numberField.activeFocus ? Theme.accent : Qt.rgba(1, 1, 1, 0.12)
        }
        text: value.toLocaleString(Qt.locale(), 'f', 0)
        onEditingFinished: {
            // A lone sign or a misplaced separator does not parse: the field shows the value again.
            let typed = NaN;
            try {
                typed = Number.fromLocaleString(Qt.locale(), text.trim());
            } catch (error) {
            }
            if (!isNaN(typed))
                numberField.committed(Math.max(-2147483648, Math.min(2147483647, Math.trunc(typed))));
            text = Qt.binding(() => numberField.value.toLocaleString(Qt.locale(), 'f', 0));
        }
    }
    component ContentCard: Rectangle {
        default property alias content: inner.data
        width: parent ? parent.width : 0
        implicitHeight: inner.implicitHeight + 24
        height: implicitHeight
        radius: 16
        color: Theme.cardFill
        border.width: 1
        border.color: Theme.cardStroke
        Column {
            id: inner
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 8
        }
    }

    Column {
        anchors.fill: parent

        // Header
        Item {
            width: parent.width
            height: 60
            Text {
                objectName: "macAddSession.title"
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: view.form.title
                font.pixelSize: 22
                font.bold: true
                color: Theme.textPrimary
            }
            KitButton {
                objectName: "macAddSession.cancelButton"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: "Cancel"
                onClicked: view.form.cancel()
            }
        }
        Divider { width: parent.width }

        ScrollView {
            id: scroll
            objectName: "macAddSession.scroll"
            width: parent.width
            height: view.height - 60 - 64 - 2
            clip: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AsNeeded

            Column {
                id: body
                x: 16
                width: scroll.availableWidth - 32
                topPadding: 16
                bottomPadding: 16
                spacing: 24

                // Name
                Column {
                    width: parent.width
                    spacing: 8
                    SectionLabel { text: "Session Name" }
                    KitTextField {
                        objectName: "macAddSession.nameField"
                        width: parent.width
                        height: 34
                        placeholderText: "e.g., Study, Work, Focus"
                        placeholderTextColor: Theme.textSecondary
                        font.pixelSize: 20
                        text: view.form.name
                        onTextEdited: view.form.name = text
                        background: Rectangle {
                            radius: 6
                            color: Qt.rgba(1, 1, 1, 0.08)
                            border.width: 1
                            border.color: parent.activeFocus ? Theme.accent : Qt.rgba(1, 1, 1, 0.12)
                        }
                    }
                    Flow {
                        width: parent.width
                        spacing: 8
                        Repeater {
                            model: ["Study", "Work", "Focus", "Sleep"]
                            delegate: QuickDurationChip {
                                required property string modelData
                                text: modelData
                                onClicked: view.form.name = modelData
                            }
                        }
                    }
                }
                Divider { width: parent.width }

                // Trigger
                Column {
                    width: parent.width
                    spacing: 12
                    SectionLabel { text: "Trigger" }
                    SegmentedButtonPicker {
                        objectName: "macAddSession.triggerPicker"
                        width: parent.width
                        options: view.form.triggerOptions
                        selection: view.form.triggerType
                        onPicked: value => {
                            view.form.triggerType = value;
                            selection = Qt.binding(() => view.form.triggerType);
                        }
                    }
                    Item {
                        visible: view.form.triggerType === view.timeTrigger
                        width: parent.width
                        height: 28
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Start Time"
                            font.pixelSize: 13
                            color: Theme.textSecondary
                        }
                        HourMinuteField {
                            objectName: "macAddSession.startTime"
                            anchors.right: parent.right
                            hour: view.form.startHour
                            minute: view.form.startMinute
                            onEdited: (h, m) => view.form.setStartHourMinute(h, m)
                        }
                    }
                    Caption {
                        visible: view.form.triggerType === view.manualTrigger
                        width: parent.width
                        text: "This session can be started manually from the schedule list."
                    }
                    Caption {
                        visible: view.form.triggerType === view.scrollingTrigger
                        width: parent.width
                        text: "Monitors scrolling. If 3+ scrolls are detected in 30 seconds, the timer starts. If scrolling continues past 70% of the limit, the current app or website will be dorved."
                    }
                    Item {
                        visible: view.form.triggerType === view.limitTrigger
                        width: parent.width
                        height: 28
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Usage Limit (minutes)"
                            font.pixelSize: 13
                            color: Theme.textSecondary
                        }
                        NumberField {
                            objectName: "macAddSession.usageLimitField"
                            anchors.right: parent.right
                            value: view.form.usageLimitValue
                            onCommitted: v => view.form.usageLimitValue = v
                        }
                    }
                    SessionLimitNote {
                        objectName: "macAddSession.triggerLimitation"
                        text: view.form.triggerLimitation
                    }
                    Caption {
                        objectName: "macAddSession.usageLimitNote"
                        visible: view.form.triggerType === view.limitTrigger
                        width: parent.width
                        text: view.form.usageLimitNote
                    }
                }
                Divider { width: parent.width }

                // Duration
                Column {
                    objectName: "macAddSession.durationSection"
                    visible: view.form.triggerType !== view.limitTrigger
                    width: parent.width
                    spacing: 12
                    SectionLabel {
                        text: view.form.triggerType === view.scrollingTrigger ? "Limit Duration" : "Duration"
                    }
                    Flow {
                        width: parent.width
                        spacing: 16
                        NumberField {
                            objectName: "macAddSession.durationValueField"
                            value: view.form.durationValue
                            onCommitted: v => view.form.durationValue = v
                        }
                        SegmentedButtonPicker {
                            objectName: "macAddSession.unitPicker"
                            // Four unit names do not fit 200 in this font.
                            width: Math.min(options.length > 2 ? 320 : 200, parent.width)
                            options: view.form.durationUnitOptions
                            selection: view.form.durationUnit
                            onPicked: value => {
                                view.form.durationUnit = value;
                                selection = Qt.binding(() => view.form.durationUnit);
                            }
                        }
                    }
                    Caption {
                        objectName: "macAddSession.maxDuration"
                        visible: view.form.maxDurationText.length > 0
                        text: view.form.maxDurationText
                        color: view.form.isAboveMaximum ? Theme.systemRed : Theme.textSecondary
                    }
                    Caption {
                        objectName: "macAddSession.minimumMessage"
                        visible: view.form.isBelowMinimumDuration
                        text: view.form.minimumDurationMessage
                        color: Theme.systemRed
                    }
                    Flow {
                        width: parent.width
                        spacing: 8
                        Repeater {
                            // Units: 0 Minutes, 1 Hours.
                            model: [{ title: "30 min", value: 30, unit: 0 }, { title: "1 hour", value: 1, unit: 1 },
                                    { title: "2 hours", value: 2, unit: 1 }, { title: "8 hours", value: 8, unit: 1 }]
                            delegate: QuickDurationChip {
                                required property var modelData
                                text: modelData.title
                                onClicked: view.form.applyDurationPreset(modelData.value, modelData.unit)
                            }
                        }
                    }
                }
                Divider {
                    visible: view.form.triggerType !== view.limitTrigger
                    width: parent.width
                }

                // Repeat
                Column {
                    width: parent.width
                    spacing: 12
                    SectionLabel { text: "Repeat" }
                    SegmentedButtonPicker {
                        objectName: "macAddSession.repeatPicker"
                        width: parent.width
                        options: view.form.repeatOptions
                        selection: view.form.repeatOption
                        onPicked: value => {
                            view.form.repeatOption = value;
                            selection = Qt.binding(() => view.form.repeatOption);
                        }
                    }
                    Column {
                        visible: view.form.repeatOption === 2
                        width: parent.width
                        spacing: 8
                        Caption { text: "Select Days" }
                        Flow {
                            width: parent.width
                            spacing: 8
                            Repeater {
                                model: 7
                                delegate: PressableStyle {
                                    id: dayButton
                                    required property int index
                                    readonly property bool isOn: view.form.selectedDays.indexOf(index) >= 0
                                    objectName: "macAddSession.day." + index
                                    pressScale: 0.9
                                    onClicked: view.form.toggleDay(index)
                                    Rectangle {
                                        implicitWidth: 36
                                        implicitHeight: 36
                                        radius: 18
                                        color: dayButton.isOn ? Theme.accent : Qt.rgba(1, 1, 1, 0.08)
                                        Text {
                                            anchors.centerIn: parent
                                            text: ["S", "M", "T", "W", "T", "F", "S"][dayButton.index]
                                            font.pixelSize: 14
                                            font.weight: Font.DemiBold
                                            color: dayButton.isOn ? "white" : Theme.textPrimary
                                        }
                                    }
                                    PointingHandCursor {}
                                }
                            }
                        }
                    }
                    Flow {
                        visible: view.form.repeatOption !== 0
                        width: parent.width
                        spacing: 24
                        Column {
                            spacing: 4
                            Caption { text: "Start Date" }
                            DateOnlyPicker {
                                objectName: "macAddSession.startDate"
                                date: view.form.startDate
                                minimumDate: view.form.startDateMinimum
                                onPicked: d => view.form.startDate = d
                            }
                        }
                        Column {
                            spacing: 4
                            Caption { text: "End Date" }
                            DateOnlyPicker {
                                objectName: "macAddSession.endDate"
                                date: view.form.repeatEndDate
                                minimumDate: view.form.startDate
                                onPicked: d => view.form.repeatEndDate = d
                            }
                        }
                    }
                }
                Divider { width: parent.width }

                // Content
                Column {
                    visible: view.form.triggerType === view.scrollingTrigger
                    width: parent.width
                    spacing: 8
                    SectionLabel { text: "Dorved Content" }
                    Caption {
                        width: parent.width
                        text: "The app or website you are actively scrolling on will be dorved automatically when the limit is reached."
                    }
                }
                Column {
                    objectName: "macAddSession.content"
                    visible: view.form.triggerType !== view.scrollingTrigger
                    width: parent.width
                    spacing: 12
                    SectionLabel { text: "Dorved Content" }
                    Row {
                        visible: view.form.showsPhoneContent
                        spacing: 5
                        DorvIcon { name: "desktopcomputer"; size: 11; color: Theme.textSecondary; anchors.verticalCenter: parent.verticalCenter }
                        Text { text: "This computer"; font.pixelSize: 11; font.weight: Font.DemiBold; color: Theme.textSecondary }
                    }
                    Row {
                        width: parent.width
                        spacing: 16
                        Repeater {
                            model: [{ icon: "app.fill", text: view.form.appsButtonText, id: "macAddSession.openAppPickerButton" },
                                    { icon: "globe", text: view.form.websitesButtonText, id: "macAddSession.openWebsitePickerButton" }]
                            delegate: PressableStyle {
                                required property var modelData
                                required property int index
                                objectName: modelData.id
                                width: (parent.width - 16) / 2
                                pressScale: 0.96
                                onClicked: {
                                    if (index === 0) view.form.showingAppPicker = true;
                                    else view.form.showingWebsitePicker = true;
                                }
                                Rectangle {
                                    anchors.fill: parent
                                    implicitHeight: 44
                                    radius: 16
                                    color: Theme.cardFill
                                    border.width: 1
                                    border.color: Theme.cardStroke
                                    Row {
                                        anchors.centerIn: parent
                                        spacing: 6
                                        DorvIcon { name: modelData.icon; size: 16; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
                                        Text { text: modelData.text; font.pixelSize: 13; color: Theme.textPrimary; anchors.verticalCenter: parent.verticalCenter }
                                    }
                                }
                                PointingHandCursor {}
                            }
                        }
                    }
                    ContentCard {
                        visible: view.form.appsSummary.length > 0 || view.form.websitesSummary.length > 0
                        Caption {
                            visible: text.length > 0
                            width: parent.width
                            text: view.form.appsSummary
                            elide: Text.ElideRight
                            maximumLineCount: 2
                        }
                        Caption {
                            visible: text.length > 0
                            width: parent.width
                            text: view.form.websitesSummary
                            elide: Text.ElideRight
                            maximumLineCount: 2
                        }
                    }
                    ContentCard {
                        objectName: "macAddSession.phoneCard"
                        visible: view.form.showsPhoneContent
                        Row {
                            topPadding: 2
                            spacing: 5
                            DorvIcon { name: "iphone"; size: 11; color: Theme.textSecondary; anchors.verticalCenter: parent.verticalCenter }
                            Text { text: "iPhone"; font.pixelSize: 11; font.weight: Font.DemiBold; color: Theme.textSecondary }
                        }
                        Repeater {
                            model: view.form.phoneRows
                            delegate: Row {
                                required property var modelData
                                spacing: 8
                                Item {
                                    width: 20
                                    height: 18
                                    DorvIcon { anchors.centerIn: parent; name: modelData.icon; size: 14; color: Theme.accent }
                                }
                                Text { text: modelData.text; font.pixelSize: 14; color: Theme.textPrimary }
                            }
                        }
                    }
                }
            }
        }

        Divider { width: parent.width }

        // Footer
        Item {
            width: parent.width
            height: 64
            KitButton {
                objectName: view.form.deleteIdentifier
                visible: view.form.canDelete
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                topPadding: 8
                bottomPadding: 8
                text: "Delete Session"
                iconName: "trash"
                iconSize: 14
                tint: Theme.systemRed
                textColor: Theme.systemRed
                onClicked: view.form.showDeleteConfirmation = true
            }
            KitButton {
                objectName: "macAddSession.saveButton"
                kind: "prominent"
                x: view.form.canDelete ? parent.width - width - 16 : (parent.width - width) / 2
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(150, implicitWidth)
                topPadding: 8
                bottomPadding: 8
                iconName: "checkmark"
                text: view.form.saveTitle
                enabled: view.form.canSave
                onClicked: view.form.save()
            }
        }
    }

    AlertDialog {
        presented: view.form.showDuplicateNameAlert
        title: "Duplicate Name"
        message: view.form.duplicateNameMessage
        buttons: [{ title: "OK", role: "cancel" }]
        onTriggered: view.form.showDuplicateNameAlert = false
    }
    AlertDialog {
        objectName: "macAddSession.deleteAlert"
        presented: view.form.showDeleteConfirmation
        title: "Delete Session"
        message: view.form.deleteAlertMessage
        buttons: [{ title: "Cancel", role: "cancel" }, { title: "Delete", role: "destructive" }]
        onTriggered: (index, role) => {
            if (role === "destructive") view.form.confirmDelete();
            else view.form.showDeleteConfirmation = false;
        }
    }

    Sheet {
        objectName: "macAddSession.appPickerSheet"
        presented: view.form.showingAppPicker
        onDismissed: view.form.showingAppPicker = false
        Loader {
            active: view.form.showingAppPicker
            sourceComponent: MacAppPickerView {
                selectedApps: view.form.selectedApps
                onSelectedAppsEdited: apps => view.form.selectedApps = apps
                onDismiss: view.form.showingAppPicker = false
            }
        }
    }
    Sheet {
        objectName: "macAddSession.websitePickerSheet"
        presented: view.form.showingWebsitePicker
        onDismissed: view.form.showingWebsitePicker = false
        Loader {
            active: view.form.showingWebsitePicker
            sourceComponent: MacWebsitePickerView {
                selectedWebsites: view.form.selectedWebsites
                onSelectedWebsitesEdited: websites => view.form.selectedWebsites = websites
                onDismiss: view.form.showingWebsitePicker = false
            }
        }
    }
}
