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
    // The pages lay themselves out at any width down to this one (a third of a laptop's screen
    // among tiled windows); in a narrower window they scroll sideways.
    readonly property int minimumWidth: 360

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    GlowBackground {
        id: glow
        placement: "topTrailing"
    }

    Loader {
        id: welcome
        anchors.fill: parent
        active: card.step === MacOnboardingPages.welcome
        sourceComponent: MacOnboardingWelcomeView {
            glowShown: glow.painted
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
            // Each page is loaded by its file when its step comes: the welcome page starts alone.
            readonly property string page: card.step === MacOnboardingPages.features ? "OnboardingFeaturesPage.qml"
                                         : card.step === MacOnboardingPages.permissions ? "OnboardingPermissionsPage.qml"
                                         : card.step === MacOnboardingPages.signIn ? "OnboardingSignInPage.qml"
                                         : card.step === MacOnboardingPages.complete ? "OnboardingCompletePage.qml" : ""
            property string shown: ""

            function show() {
                if (shown === page)
                    return;
                shown = page;
                if (page === "")
                    source = "";
                else
                    setSource(Qt.resolvedUrl(page), {host: card});
            }

            onPageChanged: show()
            Component.onCompleted: show()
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
}
