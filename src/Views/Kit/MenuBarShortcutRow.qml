import QtQuick
import Dorv

// "Menu Bar Shortcut": a switch that adds a row to the tray menu, and under it why it cannot
// work where no tray shows Dorv's item. There the switch is off and disabled; the stored choice
// stays as it is.
Column {
    id: shortcut
    property string subtitle
    // The stored choice and why the tray menu is not shown (empty where it is).
    property bool stored
    property string limitation
    // False where the feature itself cannot work here.
    property bool available: true
    property alias switchObjectName: toggle.objectName
    property alias limitationObjectName: line.textObjectName
    signal switched(bool checked)

    SettingsRow {
        width: parent.width
        icon: "bolt.fill"
        title: "Menu Bar Shortcut"
        subtitle: shortcut.subtitle
        KitSwitch {
            id: toggle
            readonly property bool trayShown: shortcut.limitation.length === 0
            enabled: shortcut.available && trayShown
            // A row that cannot be shown never reads as on.
            checked: shortcut.stored && trayShown
            onToggled: shortcut.switched(checked)
        }
    }
    LimitationLine {
        id: line
        x: 46
        width: parent.width - 46
        bottomPadding: visible ? 8 : 0
        text: shortcut.limitation
    }
}
