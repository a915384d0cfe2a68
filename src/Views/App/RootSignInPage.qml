import QtQuick
import Dorv

// The root content's sign-in page on the page's own model, loaded by its file when shown.
MacLoginView {
    property RootContent host
    onCompleted: (user) => host.app.completeSignIn(user)
}
