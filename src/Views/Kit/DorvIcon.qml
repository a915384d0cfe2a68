import QtQuick
import Dorv

// A named icon: the kit's asset drawn exactly size × size in `color`, or an own glyph at 85 %
// of the size in a frame of at least size × size.
Item {
    id: root
    property string name
    property real size: 16
    property color color: Theme.textPrimary

    readonly property bool isAsset: Kit.iconIsAsset(name)
    readonly property string source: name.length > 0 ? Kit.iconSource(name) : ""

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    IconImage {
        anchors.centerIn: parent
        width: root.isAsset ? root.size : root.size * 0.85
        height: width
        source: root.source
        color: root.color
    }
}
