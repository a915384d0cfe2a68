import QtQuick
import QtQuick.Controls
import Dorv

// The settings window's content: the General, Dorv Screen and Account tabs, 450 × 400. Each tab's
// view is made when it is shown.
Item {
    id: pane
    objectName: "macSettingsPane"
    // Tests and screenshots give their own view models; none means the program's shared ones.
    property var makeGeneralModel: null
    property var makeScreenModel: null
    property var makeAccountModel: null
    property alias currentTab: tabs.currentIndex

    implicitWidth: 450
    implicitHeight: 400
    // The least size the tabs are laid out at (their texts wrap); a window smaller than that
    // scrolls them.
    readonly property int minimumWidth: 360
    readonly property int minimumHeight: 400

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    TabBar {
        id: tabs
        objectName: "settingsTabs"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 10
        background: Rectangle { radius: 7; color: Qt.rgba(1, 1, 1, 0.08) }

        Repeater {
            model: [
                { title: "General", icon: "gearshape" },
                { title: "Dorv Screen", icon: "eyes" },
                { title: "Account", icon: "person.circle" }
            ]
            TabButton {
                id: tab
                required property var modelData
                required property int index
                width: implicitWidth
                padding: 6
                leftPadding: 12
                rightPadding: 12
                background: Rectangle {
                    radius: 6
                    color: tab.checked ? Theme.accent : "transparent"
                }
                contentItem: Row {
                    spacing: 6
                    DorvIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: tab.modelData.icon
                        size: 14
                        color: tab.checked ? "white" : Theme.textPrimary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: tab.modelData.title
                        font.pixelSize: 13
                        font.weight: tab.checked ? Font.DemiBold : Font.Normal
                        color: tab.checked ? "white" : Theme.textPrimary
                    }
                }
            }
        }
    }

    Loader {
        id: content
        objectName: "settingsTabContent"
        anchors.top: tabs.bottom
        anchors.topMargin: 10
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        sourceComponent: [general, screen, account][tabs.currentIndex]
    }

    Component {
        id: general
        GeneralSettingsView {
            model: pane.makeGeneralModel ? pane.makeGeneralModel() : programGeneral.createObject(pane)
        }
    }
    Component {
        id: screen
        DorvScreenQuickSettings {
            model: pane.makeScreenModel ? pane.makeScreenModel() : programScreen.createObject(pane)
        }
    }
    Component {
        id: account
        AccountSettingsView {
            model: pane.makeAccountModel ? pane.makeAccountModel() : programAccount.createObject(pane)
        }
    }
    Component { id: programGeneral; GeneralSettingsViewModel {} }
    Component { id: programScreen; DorvScreenQuickSettingsModel {} }
    Component { id: programAccount; AccountSettingsViewModel {} }
}
