import QtQuick
import Dorv

// The warm card behind a view: white at 5 % with a 1-point border of white at 8 % inside its
// edge. It takes the size it is given and adds no padding.
Rectangle {
    color: Theme.cardFill
    border.width: 1
    border.color: Theme.cardStroke
}
