import QtQuick
import Dorv

// The root content's main view, loaded by its file when shown.
MacMainView {
    property RootContent host
    started: host ? host.started : false
}
