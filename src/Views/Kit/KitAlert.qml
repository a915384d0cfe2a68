import QtQuick
import QtQuick.Controls
import Dorv

// The kit's alert with a cancel and a confirm button: the one alert look of AlertDialog.
AlertDialog {
    id: alert
    property string cancelTitle: ""
    property string confirmTitle: "OK"
    property bool destructive: false
    // False when `presented` is bound to a model flag that the buttons' handlers clear.
    property bool closesItself: true
    signal confirmed()
    signal cancelled()

    buttons: (cancelTitle.length > 0 ? [{ title: cancelTitle, role: "cancel" }] : [])
             .concat([{ title: confirmTitle, role: destructive ? "destructive" : "default" }])
    onTriggered: (index, role) => {
        if (alert.closesItself)
            alert.close();
        if (role === "cancel")
            alert.cancelled();
        else
            alert.confirmed();
    }
}
