import QtQuick
import Dorv

// How long a quick session should run.
DurationSheet {
    id: picker
    signal start(real seconds)
    signal cancel()
    onConfirmed: seconds => picker.start(seconds)
    onCancelled: picker.cancel()
    title: "Start Dorving"
    question: "How long do you want to dorv?"
    confirmIcon: "hand.raised.fill"
    confirmText: "Start Dorving"
}
