import QtQuick
import QtQuick.Controls
import Dorv

// The Home tab: header, the permission banners, running sessions, presets, the automatic
// schedules (or the spinner during the first load) and the empty state.
MacTabPage {
    id: home
    property QtObject environment: null
    property MacHomeViewModel model: MacHomeViewModel { environment: home.environment }
    // Running cards follow the wall clock each second; a fixed picture turns this off.
    property bool liveCards: true
    // Below this the sheet scrolls the whole form: the title, a few rows and the buttons.
    readonly property int scheduleFormMinimumHeight: 360
    // The form and the apps-and-websites sheet take a narrower window's width down to these.
    readonly property int scheduleFormMinimumWidth: 352
    readonly property int addAppsMinimumWidth: 540
    objectName: "macHome"

    Component.onCompleted: home.model.appear()
    Component.onDestruction: home.model.disappear()

    Item {
        objectName: "macHome.header"
        width: parent.width
        height: greeting.implicitHeight + 8
        StaggeredAppear { index: 0 }

        Text {
            id: greeting
            objectName: "macHome.greeting"
            y: 8
            width: parent.width - refreshButton.width - 12
            text: home.model.greetingText
            font.pixelSize: 28
            font.bold: true
            color: Theme.textPrimary
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 28 * 0.7
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        PressableStyle {
            id: refreshButton
            objectName: "macHome.refreshButton"
            anchors.right: parent.right
            anchors.verticalCenter: greeting.verticalCenter
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Refresh (Ctrl+R)"
            onClicked: home.model.refreshFromBackend()
            Item {
                implicitWidth: 24
                implicitHeight: 24
                DorvIcon { anchors.centerIn: parent; name: "arrow.clockwise"; size: 16; color: Theme.textSecondary }
            }
            PointingHandCursor {}
        }
        Shortcut {
            sequence: "Ctrl+R"
            onActivated: home.model.refreshFromBackend()
        }
    }

    AccessibilityPermissionBox {
        objectName: "macHome.accessibilityBanner"
        visible: home.model.showsAccessibilityBanner
        accessibilityManager: home.model.accessibilityManager
        message: "Scroll-trigger sessions need Accessibility permission to detect scrolling in other apps. They stay paused until it's granted."
        StaggeredAppear { index: 0 }
    }

    PermissionBanner {
        objectName: "macHome.automationBanner"
        visible: home.model.showsAutomationBanner
        title: "Browser Automation Denied"
        message: home.model.automationBannerMessage
        openSettingsAction: function() { home.model.openAutomationSettings() }
        recheckAction: function() { home.model.recheckAutomation() }
        StaggeredAppear { index: 0 }
    }

    BrowserExtensionBanner {
        objectName: "macHome.extensionBanner"
        objectNamePrefix: "macHome.browserExtensions"
        visible: home.model.usesBrowsers && BrowserExtensions.anyMissing
        message: BrowserExtensions.tabsMessage
        StaggeredAppear { index: 0 }
    }

    Column {
        objectName: "macHome.running"
        visible: home.model.showsRunningSessions
        width: parent.width
        spacing: 12
        opacity: visible ? 1 : 0
        scale: visible ? 1 : 0.96
        Behavior on opacity { NumberAnimation { duration: Kit.progressDuration; easing: Kit.progressCurve } }
        Behavior on scale { NumberAnimation { duration: Kit.progressDuration; easing: Kit.progressCurve } }

        Repeater {
            model: home.model.runningCards
            delegate: MacActiveSessionHeroCard {
                required property var modelData
                objectName: "macHome.card." + modelData.name
                name: modelData.name
                startTime: modelData.startTime
                endTime: modelData.endTime
                badgeIcon: modelData.badgeIcon
                badgeHelp: modelData.badgeHelp
                showExtend: modelData.showExtend
                showStop: modelData.showStop
                stopIdentifier: modelData.stopIdentifier
                websitesNotBlocked: modelData.websitesNotBlocked || ""
                hasTap: true
                live: home.liveCards
                now: home.model.clockNow
                onExtend: home.model.requestExtension(modelData.id)
                onTap: home.model.openSessionDetail(modelData.id)
            }
        }
    }

    Column {
        objectName: "macHome.presets"
        width: parent.width
        spacing: 10
        StaggeredAppear { index: 1 }

        Item {
            width: parent.width
            height: newChip.height
            SectionLabel {
                anchors.verticalCenter: parent.verticalCenter
                text: "Presets"
            }
            PillChip {
                id: newChip
                objectName: "macQuickAction.addschedule"
                anchors.right: parent.right
                text: "New"
                systemImage: "plus"
                style: "orangeSoft"
                Accessible.name: "Add Schedule"
                onClicked: home.model.addSchedule()
                PointingHandCursor {}
            }
        }

        Flickable {
            objectName: "macHome.presetStrip"
            x: -8
            width: parent.width + 16
            height: tiles.height + 20
            contentWidth: tiles.width + 16
            contentHeight: height
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            Row {
                id: tiles
                x: 8
                y: 10
                spacing: 10
                Repeater {
                    model: home.model.presetTiles
                    delegate: MacPresetTile {
                        id: tile
                        required property var modelData
                        objectName: modelData.kind === "quick" ? "macQuickAction.dorvnow" : "macHome.tile." + modelData.title
                        title: modelData.title
                        subtitle: modelData.subtitle
                        systemImage: modelData.systemImage
                        isActive: modelData.isActive
                        isIOSOnly: modelData.isIOSOnly
                        rowIdentifier: modelData.rowIdentifier
                        hasLongPress: true
                        onTapped: home.model.tileTapped(modelData.id)
                        onLongPressed: home.model.tileHeld(modelData.id)
                        TapHandler {
                            acceptedButtons: Qt.RightButton
                            onTapped: if (tile.modelData.menu.length > 0) tileMenu.popup()
                        }
                        KitMenu {
                            id: tileMenu
                            entries: tile.modelData.menu
                            onTriggered: action => home.model.scheduleAction(tile.modelData.id, action)
                        }
                    }
                }
            }
        }
    }

    Item {
        id: spinnerBox
        objectName: "macHome.spinner"
        visible: home.model.showsSpinner
        width: parent.width
        height: 56
        ProgressRing {
            anchors.centerIn: parent
            width: 32 * 0.8
            height: width
            progress: 0.3
            lineWidth: 3
            tint: Theme.textSecondary
            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 900
                loops: Animation.Infinite
                // Only while it is seen: a hidden spinner still has every frame drawn.
                running: spinnerBox.visible && spinnerBox.Window.visibility !== Window.Hidden &&
                         spinnerBox.Window.visibility !== Window.Minimized
            }
        }
    }

    Column {
        objectName: "macHome.schedules"
        visible: !home.model.showsSpinner && home.model.scheduleRows.length > 0
        width: parent.width
        spacing: 8
        StaggeredAppear { index: 2 }

        Repeater {
            model: home.model.scheduleRows
            delegate: MacSessionListRow {
                required property var modelData
                entry: modelData
                onToggled: isEnabled => home.model.scheduleToggled(modelData.id, isEnabled)
                onPlay: home.model.scheduleAction(modelData.id, "play")
                onEdit: home.model.scheduleAction(modelData.id, "edit")
                onRemove: home.model.scheduleAction(modelData.id, "delete")
            }
        }
    }

    MacEmptyStateView {
        objectName: "macHome.emptyState"
        visible: home.model.showsEmptyState
        icon: "calendar.badge.clock"
        message: "No sessions yet. Create your first dorving session to start focusing."
        actionTitle: "Create Session"
        hasAction: true
        onAction: home.model.addSchedule()
        StaggeredAppear { index: 2 }
    }

    Sheet {
        objectName: "macHome.durationSheet"
        presented: home.model.showingDurationPicker
        onDismissed: home.model.cancelDurationPicker()
        MacDurationPickerView {
            model.minutes: [0, 5, 10, 15, 20, 30, 45, 60]
            onStart: seconds => home.model.startQuickDorv(seconds)
            onCancel: home.model.cancelDurationPicker()
        }
    }

    Sheet {
        objectName: "macHome.extendSheet"
        presented: home.model.showingExtendPicker
        onDismissed: home.model.cancelExtension()
        MacExtendDurationPickerView {
            model.minutes: [0, 5, 10, 15, 20, 30, 45, 60]
            onExtend: seconds => home.model.applyExtension(seconds)
            onCancel: home.model.cancelExtension()
        }
    }

    Sheet {
        id: newScheduleSheet
        objectName: "macHome.newScheduleSheet"
        presented: home.model.newScheduleForm !== null
        onDismissed: home.model.newScheduleForm.cancel()
        Loader {
            // The form's title and buttons stay in the window; its body scrolls between them.
            width: Math.max(home.scheduleFormMinimumWidth, Math.min(600, newScheduleSheet.roomWidth))
            height: Math.max(home.scheduleFormMinimumHeight, Math.min(700, newScheduleSheet.roomHeight))
            active: home.model.newScheduleForm !== null
            sourceComponent: MacAddScheduleView { form: home.model.newScheduleForm }
        }
    }

    Sheet {
        id: editScheduleSheet
        objectName: "macHome.editScheduleSheet"
        presented: home.model.editScheduleForm !== null
        onDismissed: home.model.editScheduleForm.cancel()
        Loader {
            // The form's title and buttons stay in the window; its body scrolls between them.
            width: Math.max(home.scheduleFormMinimumWidth, Math.min(600, editScheduleSheet.roomWidth))
            height: Math.max(home.scheduleFormMinimumHeight, Math.min(700, editScheduleSheet.roomHeight))
            active: home.model.editScheduleForm !== null
            sourceComponent: MacAddScheduleView { form: home.model.editScheduleForm }
        }
    }

    AlertDialog {
        objectName: "macHome.deleteAlert"
        presented: home.model.showingDeleteAlert
        title: "Delete Session"
        message: home.model.deleteAlertMessage
        buttons: [{ title: "Cancel", role: "cancel" }, { title: "Delete", role: "destructive" }]
        onTriggered: (index, role) => {
            if (role === "destructive") home.model.confirmDelete();
            else home.model.showingDeleteAlert = false;
        }
    }

    Sheet {
        id: addAppsSheet
        objectName: "macHome.addAppsSheet"
        presented: home.model.showingAddAppsSheet
        onDismissed: home.model.closeAddAppsSheet()
        Loader {
            active: home.model.showingAddAppsSheet
            sourceComponent: AddAppsAndSitesView {
                width: Math.max(home.addAppsMinimumWidth, Math.min(900, addAppsSheet.roomWidth))
                height: 600
                onDismiss: home.model.closeAddAppsSheet()
            }
        }
    }

    Sheet {
        objectName: "macHome.detailSheet"
        presented: home.model.activeDetail !== null
        onDismissed: home.model.closeSessionDetail()
        Loader {
            active: home.model.activeDetail !== null
            sourceComponent: MacActiveSessionView {
                model: home.model.activeDetail
                onDismiss: home.model.closeSessionDetail()
            }
        }
    }
}
