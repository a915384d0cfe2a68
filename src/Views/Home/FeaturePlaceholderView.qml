import QtQuick
import Dorv

// The screen of a feature tab whose screen is not built yet: its title on the page.
MacTabPage {
    id: page
    property string title
    objectName: "featurePlaceholder"

    Text {
        text: page.title
        font.pixelSize: 28
        font.bold: true
        color: Theme.textPrimary
    }
    Text {
        width: parent.width
        wrapMode: Text.Wrap
        text: "This screen is on its way."
        font: Theme.body
        color: Theme.textSecondary
    }
}
