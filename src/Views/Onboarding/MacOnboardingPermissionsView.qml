import QtQuick
import QtQuick.Controls
import Dorv

Item {
    id: page
    property MacOnboardingPresenter presenter
    signal continueRequested()

    MacOnboardingPermissionsPage {
        id: pageState
        objectName: "permissionsPageState"
        presenter: page.presenter
        browserExtensions: BrowserExtensions
    }

    Component.onCompleted: if (presenter) presenter.refreshPermissions()

    Column {
        id: heading
        y: 24
        width: parent.width
        spacing: 8
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Set up permissions")
            font.pixelSize: 26
            font.weight: Font.Bold
            color: Theme.textPrimary
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("dorv needs a few permissions to do its job")
            font: Theme.subheadline
            color: Theme.textSecondary
        }
    }

    Flickable {
        id: scroller
        anchors.top: heading.bottom
        anchors.topMargin: 28
        anchors.bottom: button.top
        anchors.bottomMargin: 16
        width: parent.width
        contentHeight: rows.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Column {
            id: rows
            x: 24
            width: scroller.width - 48
            spacing: 12

            PermissionRow {
                icon: "bell.fill"
                title: qsTr("Notifications")
                subtitle: qsTr("Session alerts on this computer — including sessions started from your iPhone.")
                objectName: "permissions.notifications"
                permissionState: page.presenter ? page.presenter.notificationsState : MacOnboardingPages.needsRequest
                settingsAvailable: pageState.notificationSettingsAvailable
                settingsHint: qsTr("No notification server answers. Start one (your desktop's own, or dunst or mako), then come back to this page.")
                onActionRequested: pageState.notificationAction()
            }
            PermissionRow {
                icon: "accessibility"
                title: qsTr("Accessibility")
                subtitle: qsTr("Powers Dorv Input.")
                objectName: "permissions.accessibility"
                unavailableText: page.presenter ? (page.presenter.featureLimitations["dorv_input"] || "") : ""
                permissionState: page.presenter ? page.presenter.accessibilityState : MacOnboardingPages.needsRequest
                onActionRequested: page.presenter.requestAccessibility()
            }
            PermissionRow {
                icon: "globe"
                title: qsTr("Browser Automation")
                subtitle: qsTr("Lets dorv detect and redirect dorved sites in your browser.")
                permissionState: page.presenter ? page.presenter.automationState : MacOnboardingPages.noBrowserRunning
                onActionRequested: pageState.automationAction()
            }
            Row {
                visible: pageState.browserHintVisible
                width: parent.width
                spacing: 6
                DorvIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "info.circle"
                    size: 14
                    color: Theme.accent
                }
                Text {
                    objectName: "permissions.browserHint"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 20
                    text: BrowserExtensions.grantHint
                    wrapMode: Text.Wrap
                    font: Theme.footnote
                    color: Theme.accent
                }
            }
            BrowserExtensionList {
                objectNamePrefix: "permissions.browserExtensions"
                width: parent.width
            }
        }
    }

    OnboardingPrimaryButton {
        id: button
        x: 24
        width: parent.width - 48
        anchors.bottom: note.top
        anchors.bottomMargin: 12
        title: pageState.continueLabel
        onClicked: page.continueRequested()
    }

    Text {
        id: note
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 40
        text: qsTr("You can change these anytime in your desktop's settings.")
        font: Theme.footnote
        color: Theme.textSecondary
    }
}
