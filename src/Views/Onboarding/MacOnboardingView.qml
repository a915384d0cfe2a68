import QtQuick
import Dorv

// The first-run card: one page per step, the progress bar over the middle pages and the
// full-card welcome page. The owner gives the presenter and hears `finished`.
Item {
    id: card
    property MacOnboardingPresenter presenter
    property bool reduceMotion: false
    signal finished()

    readonly property int step: presenter ? presenter.currentStep : MacOnboardingPages.welcome
    readonly property bool showsProgress: step === MacOnboardingPages.features || step === MacOnboardingPages.permissions
                                          || step === MacOnboardingPages.complete

    implicitWidth: 640
    implicitHeight: 560

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    GlowBackground {
        placement: "topTrailing"
    }

    Loader {
        id: welcome
        anchors.fill: parent
        active: card.step === MacOnboardingPages.welcome
        sourceComponent: MacOnboardingWelcomeView {
            onContinueRequested: card.presenter.advance()
        }
    }

    Item {
        id: column
        width: Math.min(560, card.width)
        height: card.height
        anchors.horizontalCenter: parent.horizontalCenter

        MacOnboardingProgressBar {
            id: progressBar
            x: 24
            y: 20
            width: parent.width - 48
            // Kept at 0.6 while hidden on signIn, so the fill grows to 1.0 on complete.
            progress: card.step === MacOnboardingPages.features ? 0.4
                    : card.step === MacOnboardingPages.complete ? 1.0
                    : card.step === MacOnboardingPages.welcome ? 0 : 0.6
            opacity: card.showsProgress ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 350; easing: Kit.easeInOut } }
        }

        Loader {
            id: pageLoader
            anchors.top: parent.top
            anchors.topMargin: card.showsProgress ? 32 : 0
            anchors.bottom: parent.bottom
            width: parent.width
            sourceComponent: card.step === MacOnboardingPages.features ? featuresPage
                           : card.step === MacOnboardingPages.permissions ? permissionsPage
                           : card.step === MacOnboardingPages.signIn ? signInPage
                           : card.step === MacOnboardingPages.complete ? completePage : null
            onLoaded: entrance.restart()

            ParallelAnimation {
                id: entrance
                NumberAnimation { target: pageLoader.item; property: "opacity"; from: 0; to: 1; duration: 350; easing: Kit.easeInOut }
                NumberAnimation {
                    target: pageLoader.item; property: "x"; from: card.reduceMotion ? 0 : 40; to: 0
                    duration: 350; easing: Kit.easeInOut
                }
            }
        }
    }

    Component {
        id: featuresPage
        MacOnboardingFeaturesView {
            presenter: card.presenter
            onContinueRequested: card.presenter.advance()
        }
    }
    Component {
        id: permissionsPage
        MacOnboardingPermissionsView {
            presenter: card.presenter
            onContinueRequested: card.presenter.advance()
        }
    }
    Component {
        id: signInPage
        MacLoginView {
            onCompleted: user => card.presenter.completeSignIn(user)
        }
    }
    Component {
        id: completePage
        MacOnboardingCompleteView {
            presenter: card.presenter
            onFinishRequested: card.finished()
        }
    }
}
