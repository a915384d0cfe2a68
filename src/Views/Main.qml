import QtQuick
import QtQuick.Window

Window {
    id: main
    objectName: "main"
    title: "Dorv"
    width: 1000
    height: 700
    visible: true
    color: "#0C0A08"

    Text {
        anchors.centerIn: parent
        text: "Dorv"
        color: "#FAFAFA"
        font.pixelSize: 32
    }
}
