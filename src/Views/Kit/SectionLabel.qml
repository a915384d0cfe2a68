import QtQuick
import Dorv

Text {
    font.pixelSize: 13
    font.weight: Font.DemiBold
    font.letterSpacing: 0.6
    color: Theme.textSecondary
}
