import QtQuick
import QtQuick.Controls
import Dorv

// The custom-voice editor sheet, 480 by 640: name, pitch, character, tone, echo and space over a
// working copy that plays live while the effect runs. Save hands it to the manager; whenever
// the sheet goes, the selected voice plays again.
Rectangle {
    id: editor
    property DorvVoiceEditorViewModel model
    signal dismiss()

    objectName: "dorvVoiceEditor"
    width: 480
    height: 640
    color: Theme.background
    Component.onDestruction: if (editor.model) editor.model.closed()

    Connections {
        target: editor.model
        function onDismiss() { editor.dismiss() }
    }
    Shortcut {
        sequence: "Ctrl+Escape"
        onActivated: editor.model.cancel()
    }
    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: editor.model && editor.model.saveEnabled
        onActivated: editor.model.save()
    }

    Item {
        id: header
        width: parent.width
        height: 56
        Text {
            x: 20
            anchors.verticalCenter: parent.verticalCenter
            text: editor.model ? editor.model.title : ""
            font.pixelSize: 20
            font.bold: true
            color: Theme.textPrimary
        }
        KitButton {
            objectName: "dorvVoiceEditor.cancel"
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            text: "Cancel"
            onClicked: editor.model.cancel()
        }
    }
    Rectangle { id: topRule; y: header.height; width: parent.width; height: 1; color: Theme.cardStroke }

    ScrollView {
        id: scroller
        objectName: "dorvVoiceEditor.scroller"
        y: topRule.y + 1
        width: parent.width
        height: footer.y - y - 1
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AsNeeded
        clip: true

        Column {
            x: 20
            width: scroller.availableWidth - 40
            topPadding: 16
            bottomPadding: 16
            spacing: 10

            SectionLabel { text: "Name" }
            KitTextField {
                objectName: "dorvVoiceEditor.name"
                width: parent.width
                placeholderText: "e.g. Squeaky Villain"
                text: editor.model ? editor.model.name : ""
                onTextEdited: editor.model.name = text
            }

            SectionLabel { text: "Pitch" }
            DorvVoiceEditorCard {
                width: parent.width
                LabeledSlider {
                    width: parent.width
                    title: "Shift"
                    from: -2400; to: 2400; stepSize: 25
                    value: editor.model.pitchCents
                    label: editor.model.pitchText
                    onMoved: v => editor.model.pitchCents = v
                }
            }

            SectionLabel { text: "Character" }
            DorvVoiceEditorCard {
                width: parent.width
                Row {
                    spacing: 10
                    Text { anchors.verticalCenter: parent.verticalCenter; text: "Distortion"; font.pixelSize: 12; color: Theme.textSecondary }
                    KitComboBox {
                        objectName: "dorvVoiceEditor.distortion"
                        width: 220
                        model: editor.model.distortionNames
                        currentIndex: editor.model.distortionIndex
                        onActivated: index => editor.model.distortionIndex = index
                    }
                }
                LabeledSlider {
                    visible: editor.model.distortionIndex > 0
                    width: parent.width
                    title: "Amount"
                    from: 0; to: 100; stepSize: 1
                    value: editor.model.distortionMix
                    label: editor.model.percentText(editor.model.distortionMix)
                    onMoved: v => editor.model.distortionMix = v
                }
            }

            SectionLabel { text: "Tone" }
            DorvVoiceEditorCard {
                width: parent.width
                DorvVoiceEditorSwitch {
                    width: parent.width
                    switchObjectName: "dorvVoiceEditor.highPass"
                    title: "Cut lows (high-pass)"
                    checked: editor.model.highPassOn
                    onToggled: on => editor.model.highPassOn = on
                }
                LabeledSlider {
                    visible: editor.model.highPassOn
                    width: parent.width
                    title: "Below"
                    from: 40; to: 1500; stepSize: 10
                    value: editor.model.highPassHz
                    label: editor.model.hertzText(editor.model.highPassHz)
                    onMoved: v => editor.model.highPassHz = v
                }
                DorvVoiceEditorSwitch {
                    width: parent.width
                    switchObjectName: "dorvVoiceEditor.lowPass"
                    title: "Cut highs (low-pass)"
                    checked: editor.model.lowPassOn
                    onToggled: on => editor.model.lowPassOn = on
                }
                LabeledSlider {
                    visible: editor.model.lowPassOn
                    width: parent.width
                    title: "Above"
                    from: 300; to: 12000; stepSize: 50
                    value: editor.model.lowPassHz
                    label: editor.model.hertzText(editor.model.lowPassHz)
                    onMoved: v => editor.model.lowPassHz = v
                }
            }

            SectionLabel { text: "Echo" }
            DorvVoiceEditorCard {
                width: parent.width
                DorvVoiceEditorSwitch {
                    width: parent.width
                    switchObjectName: "dorvVoiceEditor.echo"
                    title: "Echo"
                    checked: editor.model.echoOn
                    onToggled: on => editor.model.echoOn = on
                }
                LabeledSlider {
                    visible: editor.model.echoOn
                    width: parent.width
                    title: "Time"
                    from: 0.05; to: 0.6; stepSize: 0.01
                    value: editor.model.delayTime
                    label: editor.model.secondsText(editor.model.delayTime)
                    onMoved: v => editor.model.delayTime = v
                }
                LabeledSlider {
                    visible: editor.model.echoOn
                    width: parent.width
                    title: "Repeats"
                    from: 0; to: 80; stepSize: 1
                    value: editor.model.delayFeedback
                    label: editor.model.percentText(editor.model.delayFeedback)
                    onMoved: v => editor.model.delayFeedback = v
                }
                LabeledSlider {
                    visible: editor.model.echoOn
                    width: parent.width
                    title: "Amount"
                    from: 1; to: 60; stepSize: 1
                    value: editor.model.delayMix
                    label: editor.model.percentText(editor.model.delayMix)
                    onMoved: v => editor.model.delayMix = v
                }
            }

            SectionLabel { text: "Space" }
            DorvVoiceEditorCard {
                width: parent.width
                Row {
                    spacing: 10
                    Text { anchors.verticalCenter: parent.verticalCenter; text: "Reverb"; font.pixelSize: 12; color: Theme.textSecondary }
                    KitComboBox {
                        objectName: "dorvVoiceEditor.reverb"
                        width: 220
                        model: editor.model.reverbNames
                        currentIndex: editor.model.reverbIndex
                        onActivated: index => editor.model.reverbIndex = index
                    }
                }
                LabeledSlider {
                    visible: editor.model.reverbIndex > 0
                    width: parent.width
                    title: "Amount"
                    from: 0; to: 100; stepSize: 1
                    value: editor.model.reverbMix
                    label: editor.model.percentText(editor.model.reverbMix)
                    onMoved: v => editor.model.reverbMix = v
                }
            }

            Text {
                objectName: "dorvVoiceEditor.footnote"
                width: parent.width
                wrapMode: Text.Wrap
                text: editor.model ? editor.model.footnote : ""
                font: Theme.caption
                color: Theme.textSecondary
            }
        }
    }

    Rectangle { y: footer.y - 1; width: parent.width; height: 1; color: Theme.cardStroke }
    Item {
        id: footer
        y: parent.height - height
        width: parent.width
        height: 60
        KitButton {
            objectName: "dorvVoiceEditor.save"
            anchors.centerIn: parent
            width: Math.max(implicitWidth, 140 + 24)
            kind: "prominent"
            tint: Theme.accent
            text: editor.model ? editor.model.saveTitle : ""
            enabled: editor.model && editor.model.saveEnabled
            onClicked: editor.model.save()
        }
    }
}
