import QtQuick
import QtQuick.Controls
import Dorv

// A modal sheet over the window, centred and dimming what is behind it. It never closes
// itself: the presenter binds `presented` and clears it in the sheet's actions; Escape reports
// `dismissed`.
Popup {
    id: sheet
    property bool presented: false
    signal dismissed()

    onPresentedChanged: presented ? sheet.open() : sheet.close()
    Component.onCompleted: if (presented) sheet.open()
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    dim: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    onClosed: if (presented) sheet.dismissed()
    background: Rectangle { radius: 12; color: Theme.background; border.width: 1; border.color: Theme.cardStroke }
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.45) }
}
