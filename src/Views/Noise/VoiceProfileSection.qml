import QtQuick
import QtQuick.Controls
import Dorv

// The Voice Profile tab: the profile card, how isolation works, and the fixed sensitivity.
Column {
    id: tab
    property VoiceProfileSectionModel model

    objectName: "voiceProfileSection"
    width: parent ? parent.width : 600
    spacing: 16

    component DetailLine: Item {
        id: line
        property string label
        property string icon
        property string value
        property color valueColor: Theme.textPrimary
        width: parent ? parent.width : 0
        height: valueText.implicitHeight
        Row {
            spacing: 6
            DorvIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: line.icon
                size: 12
                color: Theme.textSecondary
            }
            Text {
                text: line.label
                font: Theme.caption
                color: Theme.textSecondary
            }
        }
        Text {
            id: valueText
            anchors.right: parent.right
            text: line.value
            font: Theme.caption
            color: line.valueColor
        }
    }

    SectionHeader {
        title: "Voice Profile"
        subtitle: "Record your voice to enable personalized voice isolation"
    }

    NoiseGroupBox {
        objectName: "voiceProfileSection.card"
        Row {
            spacing: 10
            DorvIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: tab.model.hasProfile ? "checkmark.circle.fill" : "person.crop.circle.badge.questionmark"
                size: 27
                color: tab.model.hasProfile ? NoiseStyle.green : NoiseStyle.orange
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    objectName: "voiceProfileSection.headline"
                    text: tab.model.headline
                    font: Theme.headline
                    color: Theme.textPrimary
                }
                Text {
                    objectName: "voiceProfileSection.status"
                    text: tab.model.statusText
                    font: Theme.caption
                    color: Theme.textSecondary
                }
            }
        }
        NoiseDivider { visible: tab.model.hasDetails }
        Column {
            objectName: "voiceProfileSection.details"
            visible: tab.model.hasDetails
            width: parent.width
            spacing: 6
            DetailLine { label: "Created"; icon: "calendar"; value: tab.model.createdText }
            DetailLine {
                label: "Quality Score"
                icon: "star.fill"
                value: tab.model.qualityText
                valueColor: tab.model.qualityColor
            }
            DetailLine { label: "Samples"; icon: "waveform"; value: tab.model.samplesText }
        }
        NoiseDivider {}
        Row {
            visible: tab.model.hasProfile
            spacing: 8
            KitButton {
                objectName: "voiceProfileSection.rerecord"
                text: "Re-record Profile"
                iconName: "arrow.counterclockwise"
                onClicked: tab.model.setUpProfile()
            }
            KitButton {
                objectName: "voiceProfileSection.delete"
                text: "Delete Profile"
                iconName: "trash"
                textColor: NoiseStyle.red
                onClicked: tab.model.deleteProfile()
            }
        }
        WideButton {
            objectName: "voiceProfileSection.setUp"
            visible: !tab.model.hasProfile
            width: parent.width
            kind: "prominent"
            text: "Set Up Voice Profile"
            iconName: "person.wave.2"
            onClicked: tab.model.setUpProfile()
        }
    }

    NoiseDivider {}

    NoiseGroupBox {
        spacing: 8
        Row {
            spacing: 6
            DorvIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "info.circle"
                size: 16
                color: Theme.textPrimary
            }
            Text {
                text: "How Voice Isolation Works"
                font: Theme.headline
                color: Theme.textPrimary
            }
        }
        Repeater {
            model: ["1. Record a few phrases so we can learn your unique voice",
                    "2. We create a voice \"fingerprint\" from your recordings",
                    "3. During calls, only audio matching your voice passes through",
                    "4. All other sounds, voices, and background noise are filtered out"]
            delegate: Text {
                required property string modelData
                text: modelData
                font: Theme.caption
                color: Theme.textSecondary
            }
        }
    }

    NoiseDivider {}

    Column {
        width: parent.width
        spacing: 8
        SectionLabel { text: "Voice Matching Sensitivity" }
        Row {
            width: parent.width
            spacing: 8
            Text {
                id: looseText
                anchors.verticalCenter: parent.verticalCenter
                text: "Loose"
                font: Theme.caption
                color: Theme.textSecondary
            }
            Slider {
                objectName: "voiceProfileSection.sensitivity"
                width: parent.width - looseText.width - strictText.width - 16
                from: 0.5
                to: 0.9
                value: tab.model.sensitivity
                enabled: false
            }
            Text {
                id: strictText
                anchors.verticalCenter: parent.verticalCenter
                text: "Strict"
                font: Theme.caption
                color: Theme.textSecondary
            }
        }
        Text {
            width: parent.width
            text: "Higher sensitivity means stricter voice matching. Lower sensitivity may let through more audio but is more forgiving."
            wrapMode: Text.Wrap
            font: Theme.caption
            color: Theme.textSecondary
        }
    }
}
