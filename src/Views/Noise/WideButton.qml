import QtQuick
import Dorv

// A kit button stretched to the width it is given, its face centred.
KitButton {
    leftPadding: Math.max(12, (width - implicitContentWidth) / 2)
    rightPadding: leftPadding
}
