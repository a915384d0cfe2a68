import QtQuick
import Dorv

// How much time to add to a running session.
DurationSheet {
    id: picker
    signal extend(real seconds)
    signal cancel()
    onConfirmed: seconds => picker.extend(seconds)
    onCancelled: picker.cancel()
    title: "Extend Session"
    question: "How much time do you want to add?"
    confirmIcon: "clock.badge.plus"
    confirmText: "Extend Session"
}
