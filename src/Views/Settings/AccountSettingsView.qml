import QtQuick
import Dorv

// The settings window's account tab: who is signed in.
Item {
    id: tab
    objectName: "accountSettingsView"
    property AccountSettingsViewModel model

    Column {
        x: 20
        y: 20
        width: tab.width - 40

        FormSection {
            FormRow {
                visible: !!tab.model && tab.model.hasUser
                label: "Signed in as"
                Text {
                    text: tab.model ? tab.model.signedInAs : ""
                    font: Theme.body
                    color: Theme.textSecondary
                }
            }
            Text {
                visible: !(tab.model && tab.model.hasUser)
                text: "Not signed in"
                font: Theme.body
                color: Theme.textSecondary
            }
        }
    }
}
