import QtQuick
import Dorv

// The General tab: the two warnings, the on/off switch, the engines, the meeting automations,
// the status panel and the last start failure.
Column {
    id: tab
    property GeneralSectionModel model

    objectName: "generalSection"
    width: parent ? parent.width : 600
    spacing: 16

    SectionHeader {
        title: "Voice Isolation"
        subtitle: "Isolate your voice and filter out all other sounds during meetings"
    }

    VirtualDeviceWarning {
        visible: !tab.model.hasVirtualOutputDevice
        error: tab.model.virtualMicrophoneError
        onCreate: tab.model.createVirtualMicrophone()
        onRefresh: tab.model.refreshDevices()
    }

    VoiceProfileWarning {
        visible: !tab.model.hasProfile
        onSetUp: tab.model.setUpVoiceProfile()
    }

    SettingsRow {
        width: parent.width
        icon: "person.wave.2"
        title: "Enable Voice Isolation"
        subtitle: "Process microphone audio to isolate only your voice"
        KitSwitch {
            objectName: "generalSection.enableSwitch"
            checked: tab.model.isActive
            enabled: tab.model.enableSwitchEnabled
            onToggled: {
                checked = Qt.binding(() => tab.model.isActive);
                tab.model.toggle();
            }
        }
    }

    NoiseDivider {}

    Column {
        width: parent.width
        spacing: 4
        SectionLabel { text: "Isolation Engine" }
        Repeater {
            model: tab.model.engineRows
            delegate: EngineOptionRow {
                required property var modelData
                required property int index
                objectName: "generalSection.engine." + modelData.name
                width: parent.width
                name: modelData.name
                icon: modelData.icon
                description: modelData.description
                badge: modelData.badge
                isSelected: modelData.isSelected
                isAvailable: modelData.isAvailable
                needsSetup: modelData.needsSetup
                isSettingUp: modelData.isSettingUp
                hasSetup: modelData.hasSetup
                onSelect: tab.model.selectEngine(index)
                onSetup: tab.model.setupEngine(index)
            }
        }
        Text {
            objectName: "generalSection.setupError"
            visible: tab.model.speechBrainSetupError.length > 0
            width: parent.width
            text: tab.model.speechBrainSetupError
            wrapMode: Text.Wrap
            font: Theme.caption
            color: NoiseStyle.red
        }
    }

    NoiseDivider {}

    SettingsRow {
        width: parent.width
        icon: "video.fill"
        title: "Auto-enable during meetings"
        subtitle: "Automatically start Dorv Noise when a meeting is detected"
        KitSwitch {
            objectName: "generalSection.autoEnableSwitch"
            checked: tab.model.autoEnableDuringMeetings
            onToggled: {
                tab.model.autoEnableDuringMeetings = checked;
                checked = Qt.binding(() => tab.model.autoEnableDuringMeetings);
            }
        }
    }

    SettingsRow {
        width: parent.width
        icon: "person.wave.2.fill"
        title: "Use Voice Isolation in meetings"
        subtitle: "Automatically switch to Voice Isolation engine when a meeting starts"
        KitSwitch {
            objectName: "generalSection.meetingSwitch"
            checked: tab.model.autoSwitchToVoiceIsolationDuringMeetings
            enabled: tab.model.meetingSwitchEnabled
            onToggled: {
                tab.model.autoSwitchToVoiceIsolationDuringMeetings = checked;
                checked = Qt.binding(() => tab.model.autoSwitchToVoiceIsolationDuringMeetings);
            }
        }
    }

    NoiseDivider {}

    StatusSection {
        model: tab.model
    }

    ErrorBanner {
        visible: tab.model.errorMessage.length > 0
        message: tab.model.errorMessage
    }
}
