import QtQuick
import QtQuick.Controls
import Dorv

// The main window's content: the sidebar of tabs beside the selected tab's screen, made anew
// each time its tab is selected. Starts the background monitors when it appears.
Item {
    id: main
    property MacMainViewModel model: MacMainViewModel {}
    // While false the sidebar alone is shown: the selected screen and the background monitors
    // wait for it to turn true (the program's window maps and draws its first frame first).
    property bool started: true
    readonly property int minimumWidth: 900
    readonly property int minimumHeight: 600

    objectName: "macMainView"
    implicitWidth: 1000
    implicitHeight: 700

    Component.onCompleted: if (main.started) main.start()
    onStartedChanged: if (main.started) main.start()

    function start() {
        main.model.startBackgroundMonitors();
        detail.show();
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Rectangle {
        id: sidebar
        objectName: "macMainView.sidebar"
        width: Math.max(200, Theme.sectionSidebarWidth)
        height: parent.height
        color: Theme.surface

        ListView {
            id: tabList
            objectName: "macMainView.tabs"
            anchors.fill: parent
            anchors.topMargin: 12
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            spacing: 2
            interactive: contentHeight > height
            model: main.model.sidebarRows

            delegate: Rectangle {
                id: row
                required property var modelData
                readonly property bool isSelected: modelData.tab === main.model.selectedTab

                objectName: "macMainView.tab." + modelData.title
                width: ListView.view.width
                height: 32
                radius: 6
                color: isSelected ? Qt.rgba(1, 1, 1, 0.1) : "transparent"
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.title

                Row {
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8

                    DorvIcon {
                        objectName: "macMainView.tabIcon." + row.modelData.title
                        anchors.verticalCenter: parent.verticalCenter
                        name: row.modelData.icon
                        size: 16
                        color: row.isSelected ? Theme.accent : Theme.textSecondary
                    }
                    Text {
                        visible: !row.modelData.childLock
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.modelData.title
                        font: Theme.body
                        color: Theme.textPrimary
                    }
                    // Made only in the row that shows it, as is the badge.
                    Loader {
                        active: row.modelData.childLock
                        visible: active
                        anchors.verticalCenter: parent.verticalCenter
                        sourceComponent: Row {
                            spacing: 3
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Dorv Input (Child"
                                font: Theme.body
                                color: Theme.textPrimary
                            }
                            DorvIcon {
                                objectName: "macMainView.childLock"
                                anchors.verticalCenter: parent.verticalCenter
                                name: "lock.fill"
                                size: 12
                                color: Theme.textPrimary
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: ")"
                                font: Theme.body
                                color: Theme.textPrimary
                            }
                        }
                    }
                    Loader {
                        active: row.modelData.badge.length > 0
                        visible: active
                        anchors.verticalCenter: parent.verticalCenter
                        sourceComponent: Rectangle {
                            objectName: "macMainView.betaBadge"
                            width: badgeText.implicitWidth + 10
                            height: badgeText.implicitHeight + 4
                            radius: 3
                            color: Theme.accent
                            Text {
                                id: badgeText
                                anchors.centerIn: parent
                                text: row.modelData.badge
                                font.pixelSize: 11
                                font.bold: true
                                color: "white"
                            }
                        }
                    }
                }

                TapHandler {
                    onTapped: main.model.selectedTab = row.modelData.tab
                }
            }
        }
    }

    Item {
        id: detail
        objectName: "macMainView.detail"
        anchors.left: sidebar.right
        anchors.right: parent.right
        height: parent.height
        clip: true

        Rectangle {
            anchors.fill: parent
            color: Theme.background
        }

        // A window narrower than its minimum (a tiling desktop may make it so) lays the screen out
        // at the width it has at the minimum and scrolls it sideways, so nothing is cut off.
        Flickable {
            id: sideways
            objectName: "macMainView.screenScroller"
            anchors.fill: parent
            contentWidth: screen.width
            contentHeight: height
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentWidth > width
            ScrollBar.horizontal: ScrollBar { policy: sideways.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

            Loader {
                id: screen
                objectName: "macMainView.screen"
                width: Math.max(sideways.width, main.minimumWidth - sidebar.width)
                height: sideways.height
                onLoaded: fade.restart()
            }
        }

        // A new screen for every selection, so its own state starts again.
        function show() {
            screen.source = "";
            const file = main.model.selectedScreen;
            if (file === "FeaturePlaceholderView.qml")
                screen.setSource(file, { title: main.model.selectedTitle });
            else if (file === "ChatView.qml")
                screen.setSource(file, { userId: main.model.helpUserId() });
            else
                screen.setSource(file, { environment: main.model.homeEnvironment });
        }

        Connections {
            target: main.model
            function onSelectedTabChanged() { if (main.started) detail.show() }
        }

        NumberAnimation {
            id: fade
            target: screen
            property: "opacity"
            from: 0
            to: 1
            duration: 180
            easing: Kit.easeOut
        }
    }
}
