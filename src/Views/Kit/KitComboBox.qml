import QtQuick
import QtQuick.Controls
import Dorv

// The platform's pop-up button on the dark theme: the control's own behaviour, drawn wholly by
// the kit (field, chevron, list and highlighted row) so no style or desktop palette lights it up.
ComboBox {
    id: box
    palette.button: "#2b2725"
    palette.mid: "#3a3431"
    palette.dark: Theme.textSecondary
    palette.buttonText: Theme.textPrimary
    palette.text: Theme.textPrimary
    palette.base: "#2b2725"
    palette.window: "#221f1d"
    palette.highlight: Theme.accent
    palette.highlightedText: "white"
    font: Theme.body
    implicitHeight: 28
    opacity: enabled ? 1 : 0.5
    leftPadding: 8
    rightPadding: 26

    background: Rectangle {
        objectName: "kitComboBox.fill"
        implicitWidth: 100
        radius: 6
        color: box.down ? "#3a3431" : "#2b2725"
        border.width: 1
        border.color: box.visualFocus || box.popup.visible ? Theme.accent : Qt.rgba(1, 1, 1, 0.16)
    }

    contentItem: Text {
        text: box.displayText
        font: box.font
        color: box.enabled ? Theme.textPrimary : Theme.textSecondary
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    indicator: DorvIcon {
        x: box.width - width - 8
        y: (box.height - height) / 2
        name: "chevron.right"
        rotation: 90
        size: 10
        color: Theme.textSecondary
    }

    // The rows read the model as the stock delegate does: a role of an object list or of an item
    // model, or the value itself.
    delegate: ItemDelegate {
        id: row
        width: box.popup.width - 8
        height: 26
        highlighted: box.highlightedIndex === index
        contentItem: Text {
            text: box.textRole ? (Array.isArray(box.model) ? modelData[box.textRole] : model[box.textRole]) : modelData
            font: box.font
            color: row.highlighted ? "white" : Theme.textPrimary
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            radius: 5
            color: row.highlighted ? Theme.accent : "transparent"
        }
    }

    popup: Popup {
        y: box.height + 2
        width: Math.max(box.width, 80)
        implicitHeight: Math.min(contentItem.implicitHeight + 8, 300)
        padding: 4
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: box.popup.visible ? box.delegateModel : null
            currentIndex: box.highlightedIndex
            ScrollIndicator.vertical: ScrollIndicator {}
        }
        background: Rectangle {
            radius: 8
            color: Theme.surface
            border.width: 1
            border.color: Theme.sheetEdge
        }
    }
}
