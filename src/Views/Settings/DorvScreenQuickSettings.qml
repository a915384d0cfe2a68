import QtQuick
import QtQuick.Controls
import Dorv

// The settings window's eye-break tab: the switch, interval and length, and the timer's state.
Item {
    id: tab
    objectName: "dorvScreenQuickSettings"
    property DorvScreenQuickSettingsModel model
    property string nextBreak: model ? model.nextBreakText() : ""

    Timer {
        interval: 1000
        repeat: true
        running: !!tab.model && tab.model.isEnabled && !tab.model.isPaused && tab.visible &&
                 tab.Window.visibility !== Window.Hidden && tab.Window.visibility !== Window.Minimized
        onRunningChanged: if (running) tab.nextBreak = tab.model.nextBreakText()
        onTriggered: tab.nextBreak = tab.model.nextBreakText()
    }
    Connections {
        target: tab.model
        function onCountdownRestarted() { tab.nextBreak = tab.model.nextBreakText() }
    }

    Column {
        x: 20
        y: 20
        width: tab.width - 40
        spacing: 16

        FormSection {
            FormRow {
                label: "Enable Dorv Screen"
                KitSwitch {
                    objectName: "enableDorvScreenToggle"
                    checked: tab.model ? tab.model.isEnabled : false
                    onToggled: tab.model.isEnabled = checked
                }
            }
            FormRow {
                visible: !!tab.model && tab.model.isEnabled
                label: "Break Interval"
                KitComboBox {
                    objectName: "intervalPicker"
                    width: 100
                    model: tab.model ? tab.model.intervalLabels : []
                    currentIndex: tab.model ? tab.model.intervalIndex : -1
                    displayText: currentIndex < 0 ? "" : currentText
                    onActivated: (index) => tab.model.chooseInterval(index)
                }
            }
            FormRow {
                visible: !!tab.model && tab.model.isEnabled
                label: "Break Duration"
                KitComboBox {
                    objectName: "durationPicker"
                    width: 100
                    model: tab.model ? tab.model.durationLabels : []
                    currentIndex: tab.model ? tab.model.durationIndex : -1
                    displayText: currentIndex < 0 ? "" : currentText
                    onActivated: (index) => tab.model.chooseDuration(index)
                }
            }
            FormRow {
                visible: !!tab.model && tab.model.isEnabled
                label: "Status"
                Row {
                    spacing: 6
                    DorvIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: tab.model && tab.model.isPaused ? "pause.circle.fill" : "play.circle.fill"
                        size: 16
                        color: tab.model && tab.model.isPaused ? Theme.systemOrange : Theme.systemGreen
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: tab.model && tab.model.isPaused ? "Paused" : "Active"
                        font: Theme.body
                        color: Theme.textPrimary
                    }
                }
            }
            FormRow {
                visible: !!tab.model && tab.model.isEnabled && !tab.model.isPaused
                label: "Next break in"
                Text {
                    objectName: "nextBreakText"
                    text: tab.nextBreak
                    font.family: "monospace"
                    font.pixelSize: 13
                    color: Theme.textPrimary
                }
            }
        }

        FormSection {
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: "For more options, open the main app window and go to Dorv Screen settings."
                font: Theme.caption
                color: Theme.textSecondary
            }
        }
    }
}
