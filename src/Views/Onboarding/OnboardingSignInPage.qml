import QtQuick
import Dorv

// The onboarding's sign-in page, loaded by its file when its step comes.
MacLoginView {
    property MacOnboardingView host
    onCompleted: user => host.presenter.completeSignIn(user)
}
