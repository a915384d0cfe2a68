import QtQuick
import QtQuick.Controls

// The "Check for Updates…" command: the updater's user-initiated check, disabled while no check
// can start.
Button {
    id: root

    // The observed UpdaterManager.
    property QtObject updater

    text: qsTr("Check for Updates…")
    enabled: updater !== null && updater.canCheckForUpdates
    onClicked: updater.checkForUpdates()
}
