import QtQuick
import Dorv

// A website field with its plus button and, after a refused entry, one line under it.
// Return in the field and the button both run `submitted`.
Column {
    id: entry
    // The model's text; typing reports `edited`.
    property string value: ""
    property alias placeholder: field.placeholderText
    property string errorMessage: ""
    property bool canAdd: true
    property color plusTint: Theme.accent
    property real plusSize: 16
    property string fieldName: ""
    property string buttonName: ""
    property alias field: field
    signal submitted()
    signal edited(string text)

    Binding {
        target: field
        property: "text"
        value: entry.value
    }

    spacing: 4

    Row {
        width: parent.width
        spacing: 8
        KitTextField {
            id: field
            objectName: entry.fieldName
            width: parent.width - addButton.width - parent.spacing
            onAccepted: entry.submitted()
            onTextEdited: entry.edited(text)
        }
        PlainIconButton {
            id: addButton
            objectName: entry.buttonName
            anchors.verticalCenter: field.verticalCenter
            systemName: "plus.circle.fill"
            iconSize: entry.plusSize
            tint: entry.plusTint
            enabled: entry.canAdd
            onClicked: entry.submitted()
        }
    }
    Text {
        objectName: "websiteEntry.error"
        visible: entry.errorMessage.length > 0
        text: entry.errorMessage
        font: Theme.caption
        color: Theme.systemRed
    }
}
