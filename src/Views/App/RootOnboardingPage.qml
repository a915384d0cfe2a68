import QtQuick
import Dorv

// The root content's onboarding, loaded by its file when shown, so a start that shows another
// page does without its types.
MacOnboardingView {
    id: card
    property RootContent host
    presenter: host && host.app ? host.app.makeOnboardingPresenter(card) : null
    onFinished: host.app.completeOnboarding()
}
