import QtQuick

// The pointing hand while the pointer is over the clickable parent; the arrow again when it
// leaves.
HoverHandler {
    cursorShape: Qt.PointingHandCursor
}
