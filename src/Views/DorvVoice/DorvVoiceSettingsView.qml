import QtQuick
import QtQuick.Controls
import Dorv

// The voice tab: the on/off card with status and level, the permission notice or the error
// line, the voice grid (select, drag to reorder, right-click a custom voice), the pitch card,
// and the editor sheet and the delete alert. Starts and stops nothing by being shown.
MacTabPage {
    id: page
    property var environment: null
    property DorvVoiceSettingsViewModel model: DorvVoiceSettingsViewModel {}
    // Screenshots show the meter at a fixed level.
    property real fixedLevel: -1

    objectName: "dorvVoiceSettings"
    Component.onCompleted: page.model.appear()

    SectionHeader {
        width: parent.width
        title: "Dorv Voice"
        subtitle: "Reshape everything this computer plays \u2014 live, with no virtual driver"
    }

    SoundServerNotice {
        width: parent.width
        text: page.model.soundServerMessage
    }

    Item {
        objectName: "dorvVoice.controlCard"
        width: parent.width
        height: controls.implicitHeight + 8
        WarmCardModifier { anchors.fill: parent; radius: 16 }
        Column {
            id: controls
            x: 14
            y: 4
            width: parent.width - 28
            SettingsRow {
                width: parent.width
                icon: "speaker.wave.3.fill"
                title: "Enable Dorv Voice"
                subtitle: "Captures system audio, mutes the original, and plays the processed version instantly"
                KitSwitch {
                    objectName: "dorvVoice.enable"
                    enabled: page.model.switchEnabled
                    checked: page.model.switchOn
                    onToggled: {
                        page.model.setEnabled(checked)
                        checked = Qt.binding(() => page.model.switchOn)
                    }
                }
            }
            Rectangle { x: 46; width: parent.width - 46; height: 1; color: Theme.cardStroke }
            Item {
                width: parent.width
                height: 12 + Math.max(statusText.implicitHeight, 8) + 8
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    Rectangle {
                        objectName: "dorvVoice.statusDot"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 8; height: 8; radius: 4
                        color: page.model.isHeard ? Theme.systemGreen
                             : page.model.isActive ? Theme.accent : Qt.rgba(154 / 255, 154 / 255, 161 / 255, 0.4)
                    }
                    Text {
                        id: statusText
                        objectName: "dorvVoice.status"
                        text: page.model.statusMessage
                        font: Theme.caption
                        color: Theme.textSecondary
                    }
                }
                Item {
                    objectName: "dorvVoice.meter"
                    visible: page.model.isActive
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 140
                    height: 6
                    property real level: 0
                    Timer {
                        interval: 100
                        repeat: true
                        running: parent.visible
                        triggeredOnStart: true
                        onTriggered: parent.level = page.fixedLevel >= 0 ? page.fixedLevel : page.model.outputLevel()
                    }
                    Rectangle { anchors.fill: parent; radius: 2; color: Qt.rgba(0.56, 0.56, 0.58, 0.2) }
                    Rectangle {
                        objectName: "dorvVoice.meterBar"
                        height: parent.height
                        radius: 2
                        width: parent.width * Math.min(Math.max(parent.level, 0), 1)
                        color: Theme.accent
                    }
                }
            }
        }
    }

    PermissionBanner {
        objectName: "dorvVoice.permissionNotice"
        visible: page.model.showsPermissionNotice
        width: parent.width
        title: "System Audio Recording Permission Required"
        message: "Dorv Voice captures this computer's audio to reshape it live. Allow dorv under Screen & System Audio Recording in your desktop's privacy settings, then try again."
        grantTitle: page.model.noticeGrantTitle
        grantAction: () => page.model.retry()
        openSettingsAction: () => page.model.openPermissionSettings()
        recheckAction: () => page.model.recheckPermission()
    }

    Item {
        objectName: "dorvVoice.errorLine"
        visible: page.model.errorLine.length > 0
        width: parent.width
        height: visible ? errorRow.implicitHeight + 24 : 0
        WarmCardModifier { anchors.fill: parent; radius: 16 }
        Row {
            id: errorRow
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 8
            DorvIcon { name: "exclamationmark.triangle.fill"; size: 14; color: Theme.systemOrange }
            Text {
                width: parent.width - 22
                wrapMode: Text.Wrap
                text: page.model.errorLine
                font: Theme.caption
                color: Theme.textPrimary
            }
        }
    }

    Column {
        width: parent.width
        spacing: 10
        SectionLabel { text: "Voices" }
        DorvVoiceGrid {
            objectName: "dorvVoice.grid"
            width: parent.width
            model: page.model
        }
        Text {
            objectName: "dorvVoice.hint"
            width: parent.width
            wrapMode: Text.Wrap
            text: page.model.hint
            font: Theme.caption
            color: Theme.textSecondary
        }
    }

    Column {
        width: parent.width
        spacing: 10
        SectionLabel { text: "Fine-Tune" }
        Item {
            objectName: "dorvVoice.pitchCard"
            width: parent.width
            height: pitchColumn.implicitHeight + 28
            WarmCardModifier { anchors.fill: parent; radius: 16 }
            Column {
                id: pitchColumn
                x: 14
                y: 14
                width: parent.width - 28
                spacing: 6
                Item {
                    width: parent.width
                    height: Math.max(extraPitch.implicitHeight, resetButton.implicitHeight)
                    Text {
                        id: extraPitch
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Extra pitch"
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: Theme.textPrimary
                    }
                    Row {
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        Text {
                            objectName: "dorvVoice.pitchLabel"
                            anchors.verticalCenter: parent.verticalCenter
                            text: page.model.pitchLabel
                            font: Theme.caption
                            color: Theme.textSecondary
                        }
                        Text {
                            id: resetButton
                            objectName: "dorvVoice.pitchReset"
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Reset"
                            font: Theme.caption
                            color: Theme.accent
                            opacity: page.model.resetEnabled ? 1 : 0.4
                            MouseArea {
                                anchors.fill: parent
                                enabled: page.model.resetEnabled
                                cursorShape: Qt.PointingHandCursor
                                onClicked: page.model.resetPitch()
                            }
                        }
                    }
                }
                Slider {
                    objectName: "dorvVoice.pitchSlider"
                    width: parent.width
                    from: -600
                    to: 600
                    stepSize: 25
                    snapMode: Slider.SnapAlways
                    palette.dark: Theme.accent
                    palette.highlight: Theme.accent
                    value: page.model.pitchSliderValue
                    onMoved: page.model.setPitchOffset(value)
                }
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "Nudge any voice up or down on top of the selected preset \u2014 applied live."
                    font: Theme.caption
                    color: Theme.textSecondary
                }
            }
        }
    }

    Text {
        width: parent.width
        wrapMode: Text.Wrap
        text: "While active, the original system audio is muted and replaced by the processed version. dorv's own audio is excluded from the capture, so there's no feedback loop. Expect a small processing delay from the pitch shifter."
        font: Theme.caption
        color: Theme.textSecondary
    }

    Sheet {
        objectName: "dorvVoice.editorSheet"
        presented: page.model.isEditorOpen
        onDismissed: page.model.closeEditor()
        Loader {
            active: page.model.isEditorOpen
            sourceComponent: DorvVoiceEditorView {
                model: page.model.makeEditorModel()
                onDismiss: page.model.closeEditor()
            }
        }
    }

    KitAlert {
        objectName: "dorvVoice.deleteAlert"
        title: "Delete Voice"
        message: page.model.deleteMessage
        cancelTitle: "Cancel"
        confirmTitle: "Delete"
        destructive: true
        closesItself: false
        presented: page.model.isConfirmingDelete
        onConfirmed: page.model.confirmDelete()
        onCancelled: page.model.cancelDelete()
        onClosed: if (page.model.isConfirmingDelete) page.model.cancelDelete()
    }
}
