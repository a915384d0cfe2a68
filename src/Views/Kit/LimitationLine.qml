import QtQuick
import Dorv

// One caption line under a control that cannot work on this desktop, saying why. Hidden when
// there is nothing to say.
Row {
    id: line
    property string text
    property alias textObjectName: label.objectName

    visible: text.length > 0
    topPadding: 2
    spacing: 5
    DorvIcon {
        name: "exclamationmark.triangle.fill"
        size: 11
        y: line.topPadding + 2
        color: Theme.accent
    }
    Text {
        id: label
        width: line.width - 16
        text: "Not available on this desktop: " + line.text
        font: Theme.caption
        color: Theme.accent
        wrapMode: Text.Wrap
    }
}
