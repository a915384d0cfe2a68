import QtQuick
import Dorv

// The Home tab: header, the permission banners, running sessions, presets, the automatic
// schedules (or the spinner during the first load) and the empty state.
MacTabPage {
    id: home
    property QtObject environment: null
    property MacHomeViewModel model: MacHomeViewModel { environment: home.environment }
    objectName: "macHome"

    Component.onCompleted: home.model.appear()
    Component.onDestruction: home.model.disappear()

    Item {
        objectName: "macHome.header"
        width: parent.width
        height: 8
        StaggeredAppear { index: 0 }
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

    Column {
        objectName: "macHome.running"
        visible: home.model.showsRunningSessions
        width: parent.width
        spacing: 12
        opacity: visible ? 1 : 0
        scale: visible ? 1 : 0.96
        Behavior on opacity { NumberAnimation { duration: Kit.progressDuration; easing: Kit.progressCurve } }
        Behavior on scale { NumberAnimation { duration: Kit.progressDuration; easing: Kit.progressCurve } }
    }

    Column {
        objectName: "macHome.presets"
        width: parent.width
        spacing: 10
        StaggeredAppear { index: 1 }
    }

    Item {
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
                running: parent.visible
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
}
