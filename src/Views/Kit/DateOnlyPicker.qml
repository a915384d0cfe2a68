import QtQuick
import QtQuick.Controls
import Dorv

// A date without a time: a field showing `date` that opens a month grid. Days before
// `minimumDate` cannot be chosen. The picker never writes `date` itself, so a bound date that
// lies before the minimum stays as it is until the user picks another; `picked` reports the
// choice and the caller binds back.
// A date from C++ arrives as the start of its day in UTC, which is the day before in local
// time west of Greenwich: days are read in UTC, and `picked` gives local noon of the day.
Rectangle {
    id: picker
    property date date
    property date minimumDate
    property bool hasMinimum: true
    readonly property alias shownMonth: popup.month
    readonly property alias shownYear: popup.year
    signal picked(date date)

    implicitWidth: label.implicitWidth + 40
    implicitHeight: 28
    radius: 6
    color: Qt.rgba(1, 1, 1, 0.08)
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.12)

    function dayNumber(d) { return d.getUTCFullYear() * 10000 + (d.getUTCMonth() + 1) * 100 + d.getUTCDate(); }
    function localNoon(d) { return new Date(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate(), 12); }
    function allowed(d) { return !picker.hasMinimum || dayNumber(d) >= dayNumber(picker.minimumDate); }
    function openPopup() {
        popup.month = picker.date.getUTCMonth();
        popup.year = picker.date.getUTCFullYear();
        popup.open();
    }
    function choose(d) {
        if (!allowed(d))
            return;
        picker.picked(localNoon(d));
        popup.close();
    }

    Text {
        id: label
        objectName: "dateOnlyPicker.text"
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: picker.localNoon(picker.date).toLocaleDateString(Qt.locale(), Locale.ShortFormat)
        font.pixelSize: 13
        color: Theme.textPrimary
    }
    DorvIcon {
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        name: "calendar"
        size: 12
        color: Theme.textSecondary
    }
    TapHandler { onTapped: picker.openPopup() }
    PointingHandCursor {}

    Popup {
        id: popup
        property int month: 0
        property int year: 2000
        y: picker.height + 4
        padding: 10
        modal: false
        background: Rectangle { radius: 10; color: Theme.surface; border.width: 1; border.color: Theme.cardStroke }

        contentItem: Column {
            spacing: 6
            Row {
                width: grid.width
                Text {
                    width: parent.width - 48
                    text: new Date(popup.year, popup.month, 1).toLocaleDateString(Qt.locale(), "MMMM yyyy")
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: Theme.textPrimary
                }
                RoundIconButton {
                    size: 24
                    systemName: "chevron.left"
                    onClicked: { if (popup.month === 0) { popup.month = 11; popup.year--; } else popup.month--; }
                }
                RoundIconButton {
                    size: 24
                    systemName: "chevron.right"
                    onClicked: { if (popup.month === 11) { popup.month = 0; popup.year++; } else popup.month++; }
                }
            }
            DayOfWeekRow {
                width: grid.width
                locale: grid.locale
                delegate: Text {
                    required property string shortName
                    text: shortName
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 11
                    color: Theme.textSecondary
                }
            }
            MonthGrid {
                id: grid
                width: 7 * 30
                month: popup.month
                year: popup.year
                locale: Qt.locale()
                delegate: Rectangle {
                    required property var model
                    readonly property bool selectable: model.month === popup.month && picker.allowed(model.date)
                    readonly property bool chosen: picker.dayNumber(model.date) === picker.dayNumber(picker.date)
                    implicitWidth: 30
                    implicitHeight: 24
                    radius: 12
                    color: chosen ? Theme.accent : "transparent"
                    Text {
                        anchors.centerIn: parent
                        text: parent.model.day
                        font.pixelSize: 12
                        color: parent.chosen ? "white" : Theme.textPrimary
                        opacity: parent.selectable ? 1 : 0.3
                    }
                }
                onClicked: d => picker.choose(d)
            }
        }
    }
}
