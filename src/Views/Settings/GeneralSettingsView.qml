import QtQuick
import QtQuick.Controls
import Dorv

// The settings window's General tab: launch at login, strict mode and, when they are left
// over and no session ran as the tab was shown, the website rules.
Flickable {
    id: tab
    objectName: "generalSettingsView"
    property GeneralSettingsViewModel model

    contentWidth: width
    contentHeight: form.height + 40
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

    Component.onCompleted: if (tab.model) tab.model.refreshState()

    Column {
        id: form
        x: 20
        y: 20
        width: tab.width - 40
        spacing: 16

        FormSection {
            title: "Startup"
            FormRow {
                label: "Launch at Login"
                KitSwitch {
                    objectName: "launchAtLoginToggle"
                    checked: tab.model ? tab.model.launchAtLogin : false
                    onToggled: tab.model.launchAtLogin = checked
                }
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: "Dorv will start automatically when you log in to this computer"
                font: Theme.caption
                color: Theme.textSecondary
            }
        }

        FormSection {
            title: "Dorving"
            FormRow {
                label: "Strict Mode"
                KitSwitch {
                    objectName: "strictModeToggle"
                    checked: tab.model ? tab.model.isStrictModeEnabled : false
                    onToggled: tab.model.isStrictModeEnabled = checked
                }
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: "When enabled, you cannot quit Dorv while a dorving session is active. If force-quit, the app will automatically restart."
                font: Theme.caption
                color: Theme.textSecondary
            }
        }

        FormSection {
            objectName: "websiteDorvingSection"
            title: "Website Dorving"
            visible: !!tab.model && tab.model.showsRulesSection
            Item {
                width: parent.width
                height: removeButton.implicitHeight
                Text {
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Firewall rules are currently active"
                    font: Theme.caption
                    color: Theme.systemOrange
                }
                KitButton {
                    id: removeButton
                    width: Math.max(implicitWidth, 100)
                    anchors.right: parent.right
                    text: tab.model && tab.model.isRemovingRules ? "" : "Remove Now"
                    enabled: !!tab.model && !tab.model.isRemovingRules
                    onClicked: tab.model.removeFirewallRules()
                    BusyIndicator {
                        anchors.centerIn: parent
                        visible: !!tab.model && tab.model.isRemovingRules
                        running: visible
                        width: 16
                        height: 16
                    }
                }
            }
        }
    }
}
