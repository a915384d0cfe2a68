import QtQuick
import Dorv

// An app's icon filling a square frame, or `fallbackName` at `fallbackSize` when the app has
// no icon or it cannot be read.
Item {
    id: root
    property string source: ""
    property real size: 32
    property real fallbackSize: 16
    property color fallbackColor: Theme.textPrimary
    property string fallbackName: "app.fill"

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size

    Image {
        id: image
        anchors.fill: parent
        source: root.source
        sourceSize: Qt.size(64, 64)
        fillMode: Image.PreserveAspectFit
        asynchronous: false
        smooth: true
        visible: root.source.length > 0 && status === Image.Ready
    }
    DorvIcon {
        anchors.centerIn: parent
        visible: !image.visible
        name: root.fallbackName
        size: root.fallbackSize
        color: root.fallbackColor
    }
}
