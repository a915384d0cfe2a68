import QtQuick
import Dorv

// The onboarding's features page, loaded by its file when its step comes.
MacOnboardingFeaturesView {
    property MacOnboardingView host
    presenter: host ? host.presenter : null
    onContinueRequested: host.presenter.advance()
}
