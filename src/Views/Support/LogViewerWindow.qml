import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Dorv

// The captured log, read again each time the window is shown.
Window {
    id: window
    objectName: "logs"
    title: "Dorv Logs"
    flags: Qt.Dialog
    width: 760
    height: 520
    color: Theme.background

    property SupportWindowModel model

    function reload() { log.text = window.model ? window.model.logText() : "" }

    onVisibleChanged: if (visible) reload()

    ScrollView {
        anchors.fill: parent
        anchors.margins: 12
        anchors.bottomMargin: 56

        TextArea {
            id: log
            objectName: "logText"
            readOnly: true
            wrapMode: TextEdit.NoWrap
            color: Theme.textPrimary
            font.family: "monospace"
            font.pixelSize: 12
            background: Rectangle { color: Theme.surface; radius: 6 }
        }
    }

    Button {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 12
        text: "Refresh"
        onClicked: window.reload()
    }
}
