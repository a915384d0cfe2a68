import QtQuick
import QtQuick.Controls
import Dorv

// The main window's Settings tab: general switches, the block page, left-over website rules,
// the account and the version, over the page's view model.
MacTabPage {
    id: page
    objectName: "macSettingsView"
    property QtObject environment
    // None means the program's own, made with the page.
    property MacSettingsViewModel model
    // The block-page editor's view model for each opening; none means the program's own.
    property var makeCustomizationModel: null

    Component.onCompleted: {
        if (!page.model)
            page.model = programModel.createObject(page)
        page.model.refreshState()
    }

    Component {
        id: programModel
        MacSettingsViewModel {}
    }

    SectionHeader {
        title: "Settings"
        subtitle: "Preferences for dorv on this computer"
    }

    SettingsCard {
        title: "General"

        SettingsRow {
            width: parent.width
            icon: "app.badge.checkmark"
            title: "Launch at Login"
            subtitle: "Start dorv automatically when you log in"
            KitSwitch {
                objectName: "launchAtLoginSwitch"
                checked: !!page.model && page.model.launchAtLogin
                onToggled: page.model.launchAtLogin = checked
            }
        }
        RowDivider {}
        SettingsRow {
            width: parent.width
            icon: "lock.fill"
            title: "Strict Mode"
            subtitle: "Prevents quitting during dorving. Auto-restarts if force-quit."
            KitSwitch {
                objectName: "strictModeSwitch"
                checked: !!page.model && page.model.isStrictModeEnabled
                onToggled: page.model.isStrictModeEnabled = checked
            }
        }
        RowDivider { visible: !!page.model && page.model.showsWebsiteRulesOnThisSystem }
        SettingsRow {
            width: parent.width
            visible: !!page.model && page.model.showsWebsiteRulesOnThisSystem
            icon: "shield.fill"
            title: "Block Websites on This Computer"
            subtitle: "Website rules change this computer's own hosts file and firewall. Takes effect the next time dorv starts."
            KitSwitch {
                objectName: "websiteRulesOnThisSystemSwitch"
                checked: !!page.model && page.model.websiteRulesOnThisSystem
                onToggled: page.model.websiteRulesOnThisSystem = checked
            }
        }
    }

    SettingsCard {
        title: "Appearance"

        SettingsRow {
            id: appearanceRow
            objectName: "dorvScreenRow"
            width: parent.width
            icon: "paintbrush.fill"
            title: "Dorv Screen"
            subtitle: "Customize the page shown for dorved sites"
            Accessible.role: Accessible.Button
            Accessible.name: "Dorv Screen"
            Accessible.description: "Customize the dorv screen appearance"
            clickable: true
            onClicked: customization.open()
            DorvIcon {
                objectName: "dorvScreenRow.chevron"
                name: "chevron.right"
                size: 14
                color: Theme.textSecondary
            }
        }
    }

    SettingsCard {
        objectName: "websiteDorvingCard"
        title: "Website Dorving"
        visible: !!page.model && page.model.showsRulesSection

        Item {
            width: parent.width
            height: Math.max(removeButton.implicitHeight, 20) + 16

            Text {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: "Firewall rules are currently active"
                font: Theme.caption
                color: Theme.accent
            }
            KitButton {
                id: removeButton
                width: Math.max(implicitWidth, 100)
                objectName: "removeNowButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: page.model ? (page.model.isRemovingRules ? "" : "Remove Now") : ""
                enabled: !!page.model && !page.model.isRemovingRules
                onClicked: page.model.removeFirewallRules()
                BusyIndicator {
                    anchors.centerIn: parent
                    visible: !!page.model && page.model.isRemovingRules
                    running: visible
                    width: 16
                    height: 16
                }
            }
        }
    }

    SettingsCard {
        title: "Account"

        SettingsRow {
            width: parent.width
            visible: !!page.model && page.model.hasUser
            icon: "person.fill"
            title: "User ID"
            subtitle: page.model ? (page.model.userIdText) : ""
        }
        RowDivider { visible: !!page.model && page.model.hasUser }
        Item {
            objectName: "signOutRow"
            width: parent.width
            height: signOutText.implicitHeight + 20
            Text {
                id: signOutText
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: "Sign Out"
                font: Theme.body
                color: Theme.systemRed
            }
            PointingHandCursor {}
            TapHandler { onTapped: signOutAlert.open() }
        }
    }

    SettingsCard {
        title: "About"

        Item {
            width: parent.width
            height: versionValue.implicitHeight + 16
            Text {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: "Version"
                font: Theme.body
                color: Theme.textPrimary
            }
            Text {
                id: versionValue
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: page.model ? (page.model.versionText) : ""
                font: Theme.body
                color: Theme.textSecondary
            }
        }
        RowDivider { inset: 0 }
        Item {
            width: parent.width
            height: platformValue.implicitHeight + 16
            Text {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: "Platform"
                font: Theme.body
                color: Theme.textPrimary
            }
            Text {
                id: platformValue
                objectName: "platformValue"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: page.model ? page.model.platformName : ""
                font: Theme.body
                color: Theme.textSecondary
            }
        }
    }

    Text {
        width: parent.width
        wrapMode: Text.Wrap
        text: "Note: Screen Time features are only available on iOS. Dorv on this computer dorvs apps and websites directly using system-level controls."
        font: Theme.caption
        color: Theme.textSecondary
    }

    // The block-page editor, made anew for each opening.
    Sheet {
        id: customization
        objectName: "customizationSheet"
        closePolicy: Popup.NoAutoClose

        Loader {
            active: customization.visible
            sourceComponent: page.makeCustomizationModel ? injectedEditor : programEditor
        }

        Component {
            id: programEditor
            MacCustomizationView {
                model: MacCustomizationViewModel {}
                onDismissed: customization.close()
            }
        }
        Component {
            id: injectedEditor
            MacCustomizationView {
                model: page.makeCustomizationModel()
                onDismissed: customization.close()
            }
        }
    }

    KitAlert {
        id: signOutAlert
        title: "Sign Out"
        message: "Are you sure you want to sign out?"
        cancelTitle: "Cancel"
        confirmTitle: "Sign Out"
        destructive: true
        onConfirmed: page.model.signOut()
    }
}
