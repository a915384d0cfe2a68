import QtQuick
import QtQuick.Controls
import Dorv

// An hour-and-minute field: two two-digit fields, 24-hour. A click selects a part and typing
// replaces it; the second digit, leaving the part, the arrow keys and the mouse wheel report
// the new pair through `edited`, and the caller binds back.
Rectangle {
    id: field
    property int hour: 0
    property int minute: 0
    signal edited(int hour, int minute)

    implicitWidth: row.implicitWidth + 12
    implicitHeight: 28
    radius: 6
    color: Qt.rgba(1, 1, 1, 0.08)
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.12)

    component Part: TextField {
        id: part
        property int value
        property int count
        signal changedTo(int value)
        function wrap(v) { return ((v % count) + count) % count; }
        function pad(v) { return v < 10 ? "0" + v : "" + v; }
        width: 30
        height: 24
        padding: 0
        horizontalAlignment: TextInput.AlignHCenter
        verticalAlignment: TextInput.AlignVCenter
        font.pixelSize: 13
        color: Theme.textPrimary
        selectByMouse: true
        background: Rectangle {
            radius: 4
            color: part.activeFocus ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.35) : "transparent"
        }
        validator: IntValidator { bottom: 0; top: part.count - 1 }
        maximumLength: 2
        text: part.pad(value)
        function commit() {
            const typed = parseInt(text, 10);
            if (!isNaN(typed))
                part.changedTo(part.wrap(typed));
        }
        onActiveFocusChanged: if (activeFocus) selectAll()
        // A click would otherwise place the cursor and clear the selection.
        TapHandler { onTapped: Qt.callLater(part.selectAll) }
        onTextEdited: if (text.length === maximumLength) part.commit()
        onEditingFinished: {
            part.commit();
            text = Qt.binding(() => part.pad(part.value));
        }
        Keys.onUpPressed: part.changedTo(part.wrap(part.value + 1))
        Keys.onDownPressed: part.changedTo(part.wrap(part.value - 1))
        WheelHandler {
            onWheel: event => part.changedTo(part.wrap(part.value + (event.angleDelta.y > 0 ? 1 : -1)))
        }
    }

    Row {
        id: row
        anchors.centerIn: parent
        Part {
            objectName: "hourMinuteField.hour"
            value: field.hour
            count: 24
            onChangedTo: v => field.edited(v, field.minute)
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: ":"
            font.pixelSize: 13
            color: Theme.textPrimary
        }
        Part {
            objectName: "hourMinuteField.minute"
            value: field.minute
            count: 60
            onChangedTo: v => field.edited(field.hour, v)
        }
    }
}
