import QtQuick
import Dorv

// The root content's sign-in page on the root content's model, loaded by its file when shown.
MacLoginView {
    property RootContent host
    model: host ? host.loginModel : null
    onCompleted: (user) => host.app.completeSignIn(user)
}
