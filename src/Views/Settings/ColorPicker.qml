import QtQuick
import QtQuick.Controls
import Dorv

// A menu picker of colour names, 110 wide: shows each entry's label and picks its name.
KitComboBox {
    id: picker
    property var choices: []
    property string selected
    signal picked(string name)

    width: 110
    model: choices
    textRole: "label"
    valueRole: "name"
    currentIndex: {
        for (let i = 0; i < choices.length; ++i)
            if (choices[i].name === selected)
                return i
        return -1
    }
    onActivated: (index) => picker.picked(choices[index].name)
}
