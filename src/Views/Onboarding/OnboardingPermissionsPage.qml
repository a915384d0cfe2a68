import QtQuick
import Dorv

// The onboarding's permissions page, loaded by its file when its step comes.
MacOnboardingPermissionsView {
    property MacOnboardingView host
    presenter: host ? host.presenter : null
    onContinueRequested: host.presenter.advance()
}
