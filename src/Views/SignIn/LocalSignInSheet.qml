import QtQuick
import QtQuick.Controls
import Dorv

// Stands for the identity provider's page while the program's web session waits for an
// answer: "Continue" signs in as this computer's account, "Cancel" closes the flow. It dims
// the whole window, whatever column the page puts it in.
Item {
    id: sheet
    property QtObject session: null

    visible: session !== null && session.pending === true

    Item {
        objectName: "signInSheet.cover"
        parent: sheet.Overlay.overlay ? sheet.Overlay.overlay : sheet
        anchors.fill: parent
        visible: sheet.visible

        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.55)
            // Nothing behind the sheet takes a click.
            MouseArea { anchors.fill: parent }
        }

        Rectangle {
            anchors.centerIn: parent
            width: 320
            height: content.implicitHeight + 40
            radius: 14
            color: Theme.surface
            border.width: 1
            border.color: Theme.sheetEdge

            Column {
                id: content
                x: 20
                y: 20
                width: parent.width - 40
                spacing: 14
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTr("Sign in with Apple")
                    font: Theme.headline
                    color: Theme.textPrimary
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: qsTr("Continue with this computer's account?")
                    font: Theme.body
                    color: Theme.textSecondary
                }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 12
                    KitButton {
                        text: qsTr("Cancel")
                        onClicked: sheet.session.cancel()
                    }
                    KitButton {
                        kind: "prominent"
                        text: qsTr("Continue")
                        onClicked: sheet.session.continueSignIn()
                    }
                }
            }
        }
    }
}
