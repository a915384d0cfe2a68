import QtQuick
import QtQuick.Controls
import Dorv

// The voice-profile wizard sheet, 500 by 450: the overall progress, the page of the model's
// step and, on every page but the last, the footer's "Cancel".
Item {
    id: view
    property VoiceProfileWizardSheet sheet

    objectName: "voiceProfileWizard"
    width: 500
    height: 450

    Component.onCompleted: if (view.sheet) view.sheet.appear()

    NoiseProgressBar {
        id: progress
        objectName: "voiceProfileWizard.progress"
        x: 16
        y: 12
        width: parent.width - 32
        value: view.sheet ? view.sheet.overallProgress : 0
    }

    SoundServerNotice {
        id: soundServer
        objectName: "voiceProfileWizard.soundServer"
        x: 16
        y: progress.y + progress.height + (visible ? 12 : 0)
        width: parent.width - 32
        text: view.sheet ? view.sheet.soundServerMessage : ""
    }

    Loader {
        id: page
        objectName: "voiceProfileWizard.page"
        anchors.top: soundServer.bottom
        anchors.bottom: footer.visible ? footer.top : parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 16
        sourceComponent: {
            switch (view.sheet ? view.sheet.page : "") {
            case "EnvironmentCheckStepView": return environmentPage;
            case "PhraseRecordingStepView": return phrasePage;
            case "ProcessingStepView": return processingPage;
            case "CompletionStepView": return completionPage;
            case "ErrorStepView": return errorPage;
            default: return introductionPage;
            }
        }
    }

    Item {
        id: footer
        objectName: "voiceProfileWizard.footer"
        visible: view.sheet ? view.sheet.showsFooter : false
        anchors.bottom: parent.bottom
        width: parent.width
        height: cancelButton.height + 24
        KitButton {
            id: cancelButton
            objectName: "voiceProfileWizard.cancel"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            text: "Cancel"
            textColor: Theme.textSecondary
            background: Item {}
            onClicked: view.sheet.close()
        }
    }

    Component {
        id: introductionPage
        IntroductionStepView { onContinueClicked: view.sheet.nextStep() }
    }
    Component {
        id: environmentPage
        EnvironmentCheckStepView {
            noiseLevel: view.sheet.noiseLevel
            isEnvironmentOK: view.sheet.isEnvironmentOK
            canRecord: view.sheet.canRecord
            onContinueClicked: view.sheet.nextStep()
            onRetry: view.sheet.startEnvironmentCheck()
        }
    }
    Component {
        id: phrasePage
        PhraseRecordingStepView {
            phraseCounter: view.sheet.phraseCounter
            categoryTitle: view.sheet.categoryTitle
            instruction: view.sheet.categoryInstruction
            phraseText: view.sheet.phraseText
            durationText: view.sheet.durationText
            forwardTitle: view.sheet.forwardTitle
            isRecording: view.sheet.isRecording
            audioLevel: view.sheet.audioLevel
            hasRecordedBuffer: view.sheet.hasRecordedBuffer
            canRecord: view.sheet.canRecord
            onStartRecording: view.sheet.startRecording()
            onStopRecording: view.sheet.stopRecording()
            onReRecord: view.sheet.discardLastRecording()
            onNext: view.sheet.nextStep()
        }
    }
    Component {
        id: processingPage
        ProcessingStepView {
            progress: view.sheet.processingProgress
            statusMessage: view.sheet.processingStatus
            percentageText: view.sheet.percentageText
        }
    }
    Component {
        id: completionPage
        CompletionStepView {
            qualityLabel: view.sheet.qualityLabel
            qualityPercentText: view.sheet.qualityPercentText
            qualityColor: view.sheet.qualityColor
            canTest: view.sheet.canRecord
            onTest: view.sheet.testVoiceIsolation()
            onDone: view.sheet.close()
        }
    }
    Component {
        id: errorPage
        ErrorStepView {
            message: view.sheet.errorMessage
            onRetry: view.sheet.restart()
            onCancel: view.sheet.close()
        }
    }
}
