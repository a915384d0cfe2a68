import QtQuick
import QtQuick.Controls
import Dorv

// While the profile is made: the status line, the progress and its percentage.
Item {
    id: page
    property real progress: 0
    property string statusMessage
    property string percentageText

    objectName: "processingStep"

    Column {
        width: parent.width
        spacing: 24
        DorvIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "brain"
            size: 50
            color: Theme.accent
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Creating Voice Profile"
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: Theme.textPrimary
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: page.statusMessage
            font: Theme.body
            color: Theme.textSecondary
        }
        NoiseProgressBar {
            x: 40
            width: parent.width - 80
            value: page.progress
        }
        Text {
            objectName: "processingStep.percentage"
            anchors.horizontalCenter: parent.horizontalCenter
            text: page.percentageText
            font: Theme.caption
            color: Theme.textSecondary
        }
    }
}
