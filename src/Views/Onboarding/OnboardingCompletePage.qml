import QtQuick
import Dorv

// The onboarding's last page, loaded by its file when its step comes.
MacOnboardingCompleteView {
    property MacOnboardingView host
    presenter: host ? host.presenter : null
    onFinishRequested: host.finished()
}
