import QtQuick
import QtQuick.Controls
import Dorv

// The output tab: the switches, the permission and voice warnings, the Applications and Chrome
// Profiles lists, and the two sheets. Refreshes the manager each time it is shown.
MacTabPage {
    id: page
    property var environment: null
    property DorvOutputSettingsViewModel model: DorvOutputSettingsViewModel {}
    property bool isPickingApp: false
    property bool isAddingChromeProfile: false
    // Screenshots show a sheet with state of their own.
    property Component pickerSheet: pickerComponent
    property Component profileSheet: profileComponent

    objectName: "dorvOutputSettings"
    Component.onCompleted: page.model.appear()

    SectionHeader {
        width: parent.width
        title: "Dorv Output"
        subtitle: "Send each app's audio to the device you want it on, at its own volume - no virtual driver"
    }

    SoundServerNotice {
        width: parent.width
        text: page.model.soundServerMessage
    }

    Item {
        objectName: "dorvOutput.switches"
        width: parent.width
        height: switches.implicitHeight + 8
        WarmCardModifier { anchors.fill: parent; radius: 16 }
        Column {
            id: switches
            x: 14
            y: 4
            width: parent.width - 28
            SettingsRow {
                width: parent.width
                icon: "speaker.wave.3.fill"
                title: "Enable Dorv Output"
                subtitle: "Applies your saved routes. Off sends every app back to this computer's own output and keeps the routes"
                KitSwitch {
                    objectName: "dorvOutput.enable"
                    checked: page.model.isEnabled
                    onToggled: page.model.setEnabled(checked)
                }
            }
            Rectangle { x: 46; width: parent.width - 46; height: 1; color: Theme.cardStroke }
            SettingsRow {
                width: parent.width
                icon: "bolt.fill"
                title: "Menu Bar Shortcut"
                subtitle: "Show a Dorv Output on/off item in dorv's tray menu"
                KitSwitch {
                    objectName: "dorvOutput.menuBar"
                    enabled: page.model.menuBarLimitation.length === 0
                    // A row that cannot be shown never reads as on.
                    checked: page.model.showInMenuBar && enabled
                    onToggled: page.model.setShowInMenuBar(checked)
                }
            }
            LimitationLine {
                x: 46
                width: parent.width - 46
                bottomPadding: visible ? 8 : 0
                text: page.model.menuBarLimitation
                textObjectName: "dorvOutput.menuBarLimitation"
            }
        }
    }

    PermissionBanner {
        objectName: "dorvOutput.permissionBanner"
        visible: page.model.showsPermissionBanner
        width: parent.width
        title: "System Audio Recording Permission Required"
        message: "Dorv Output captures an app's audio to move it or change its volume. Allow dorv under Screen & System Audio Recording in your desktop's privacy settings, then try again."
        grantTitle: page.model.bannerGrantTitle
        grantAction: () => page.model.appear()
        openSettingsAction: () => page.model.openPermissionSettings()
        recheckAction: () => page.model.recheckPermission()
    }

    Item {
        objectName: "dorvOutput.voiceWarning"
        visible: page.model.isVoiceActive
        width: parent.width
        height: visible ? warning.implicitHeight + 24 : 0
        WarmCardModifier { anchors.fill: parent; radius: 16 }
        Row {
            id: warning
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 8
            DorvIcon { name: "exclamationmark.triangle.fill"; size: 14; color: Theme.systemOrange }
            Text {
                width: parent.width - 22
                wrapMode: Text.Wrap
                text: "Dorv Voice is on. It already reshapes everything this computer plays, so per-app routing is paused until you turn it off."
                font: Theme.caption
                color: Theme.textPrimary
            }
        }
    }

    DorvOutputRouteSection {
        objectName: "dorvOutput.applications"
        width: parent.width
        screen: page.model
        title: "Applications"
        addTitle: "Add App"
        rows: page.model.appRows
        emptyText: "No apps are open right now."
        footnotes: page.model.appFootnotes
        onAdd: page.isPickingApp = true
    }

    DorvOutputRouteSection {
        objectName: "dorvOutput.profiles"
        width: parent.width
        screen: page.model
        title: "Chrome Profiles"
        addTitle: "Add Profile"
        addEnabled: page.model.isChromeInstalled
        isProfiles: true
        rows: page.model.profileRows
        emptyText: "No separate Chrome profiles yet."
        footnotes: [
            "Chrome mixes every profile in its profile switcher down to one audio stream, so those can't be routed separately. A profile added here runs as its own copy of Chrome, which is what lets it have an output of its own.",
            "Each profile also gets a \"Chrome (name)\" app in your desktop's app launcher, so you can open it from there like any other app. Use that window for this account instead of the profile switcher in your main Chrome.",
            "Copy an existing profile in when you add one and it keeps your logins, extensions and tabs. Removing a profile here deletes its launcher app but leaves its browsing data on disk.",
            "Other browsers can't be split this way - route each of them as a whole from the list above."
        ]
        onAdd: page.isAddingChromeProfile = true
    }

    Component {
        id: pickerComponent
        DorvOutputAppPicker {
            model.manager: page.model.manager
            onDismiss: page.isPickingApp = false
        }
    }
    Component {
        id: profileComponent
        DorvChromeProfileSheet {
            model.manager: page.model.manager
            onDismiss: page.isAddingChromeProfile = false
        }
    }

    Sheet {
        objectName: "dorvOutput.pickerSheet"
        presented: page.isPickingApp
        onDismissed: page.isPickingApp = false
        Loader {
            active: page.isPickingApp
            sourceComponent: page.pickerSheet
        }
    }
    Sheet {
        objectName: "dorvOutput.profileSheet"
        presented: page.isAddingChromeProfile
        onDismissed: page.isAddingChromeProfile = false
        Loader {
            active: page.isAddingChromeProfile
            sourceComponent: page.profileSheet
        }
    }
}
