import QtQuick
import QtQuick.Controls
import Dorv

// The platform's pop-up button on the dark theme: the control's own behaviour, the kit's colours
// for the field, its list and the highlighted row.
ComboBox {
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
}
