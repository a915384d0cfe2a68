import QtQuick
import Dorv

// The detail sheet of a running session, 520 by 660; `model` comes from the home screen.
Rectangle {
    id: root
    property MacActiveSessionViewModel model: null
    signal dismiss()

    width: 520
    height: 660
    color: Theme.background
}
