import QtQuick
import QtQuick.Controls
import Dorv

// "Add Apps & Websites", at least 900 by 600 where the window has room: this Mac's dorved apps on
// the left, its dorved websites on the right; every click goes straight to the data manager.
// "Done" reports `dismiss`. A narrower window's presenter makes it narrower, and below
// `stackedBelow` the websites go under the apps, each column the whole width.
Rectangle {
    id: root
    // Made here unless the presenter gives one.
    property AddAppsAndSitesViewModel model: ownModel.createObject(root)
    signal dismiss()

    Component {
        id: ownModel
        AddAppsAndSitesViewModel {}
    }

    implicitWidth: 900
    implicitHeight: 600
    readonly property int stackedBelow: 700
    readonly property bool stacked: width < stackedBelow
    width: Math.max(900, implicitWidth)
    height: Math.max(600, implicitHeight)
    color: Theme.background

    Component.onCompleted: root.model.loadData()
    Component.onDestruction: root.model.disappear()

    Shortcut {
        sequence: "Ctrl+Return"
        onActivated: root.dismiss()
    }

    Rectangle {
        id: header
        objectName: "addAppsAndSites.header"
        width: parent.width
        height: 60
        color: Theme.cardFill
        Text {
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: "Add Apps & Websites"
            font.pixelSize: 22
            font.bold: true
            color: Theme.textPrimary
        }
        KitButton {
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: "Done"
            onClicked: root.dismiss()
        }
    }
    Rectangle {
        id: divider
        anchors.top: header.bottom
        width: parent.width
        height: 1
        color: Qt.rgba(1, 1, 1, 0.1)
    }

    component ColumnHeader: Row {
        property string title
        property string symbol
        property string count
        spacing: 6
        DorvIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: parent.symbol
            size: 16
            color: Theme.textPrimary
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: parent.title
            font: Theme.headline
            color: Theme.textPrimary
        }
    }

    SplitView {
        objectName: "addAppsAndSites.split"
        anchors.top: divider.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        orientation: root.stacked ? Qt.Vertical : Qt.Horizontal

        handle: Rectangle {
            implicitWidth: 1
            implicitHeight: 1
            color: Qt.rgba(1, 1, 1, 0.12)
        }

        // Applications
        Item {
            id: appsColumn
            objectName: "addAppsAndSites.apps"
            SplitView.minimumWidth: 300
            SplitView.preferredWidth: root.width / 2
            SplitView.minimumHeight: 150
            SplitView.preferredHeight: (root.height - header.height) / 2
            SplitView.fillWidth: true
            SplitView.fillHeight: true

            Item {
                id: appsHeader
                x: 16
                y: 16
                width: parent.width - 32
                height: 22
                ColumnHeader {
                    anchors.verticalCenter: parent.verticalCenter
                    title: "Applications"
                    symbol: "app.badge"
                }
                Text {
                    objectName: "addAppsAndSites.appsCount"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.model.appsCountText
                    font: Theme.caption
                    color: Theme.textSecondary
                }
            }
            KitTextField {
                id: appSearch
                anchors.top: appsHeader.bottom
                anchors.topMargin: 12
                x: 16
                width: parent.width - 32
                placeholderText: "Search apps..."
                text: root.model.searchText
                onTextEdited: root.model.searchText = text
            }
            Item {
                anchors.top: appSearch.bottom
                anchors.topMargin: 12
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 16
                x: 16
                width: parent.width - 32

                BusyIndicator {
                    objectName: "addAppsAndSites.spinner"
                    anchors.centerIn: parent
                    visible: root.model.isLoadingApps
                    running: visible
                }
                ListView {
                    id: appList
                    objectName: "addAppsAndSites.appList"
                    anchors.fill: parent
                    clip: true
                    visible: !root.model.isLoadingApps
                    model: root.model.filteredApps
                    ScrollBar.vertical: ScrollBar {}
                    delegate: Item {
                        id: appRow
                        required property var modelData
                        width: appList.width
                        height: 40 + 8
                        Row {
                            anchors.left: parent.left
                            anchors.leftMargin: 4
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 10
                            AppIconImage {
                                anchors.verticalCenter: parent.verticalCenter
                                source: appRow.modelData.icon
                                size: 32
                                fallbackSize: 24
                            }
                            Column {
                                anchors.verticalCenter: parent.verticalCenter
                                Text {
                                    text: appRow.modelData.name
                                    font: Theme.body
                                    color: Theme.textPrimary
                                }
                                Text {
                                    text: appRow.modelData.bundleIdentifier
                                    font: Theme.caption
                                    color: Theme.textSecondary
                                }
                            }
                        }
                        PlainIconButton {
                            objectName: appRow.modelData.isDorved ? "addAppsAndSites.removeApp" : "addAppsAndSites.addApp"
                            anchors.right: parent.right
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            systemName: appRow.modelData.isDorved ? "minus.circle.fill" : "plus.circle.fill"
                            iconSize: 17
                            tint: appRow.modelData.isDorved ? Theme.systemRed : Theme.systemGreen
                            onClicked: appRow.modelData.isDorved ? root.model.removeApp(appRow.modelData.bundleIdentifier)
                                                                 : root.model.addApp(appRow.modelData.bundleIdentifier)
                        }
                    }
                }
            }
        }

        // Websites
        Item {
            id: sitesColumn
            objectName: "addAppsAndSites.websites"
            SplitView.minimumWidth: 300
            SplitView.preferredWidth: root.width / 2
            SplitView.minimumHeight: 150
            SplitView.preferredHeight: (root.height - header.height) / 2

            Item {
                id: sitesHeader
                x: 16
                y: 16
                width: parent.width - 32
                height: 22
                ColumnHeader {
                    anchors.verticalCenter: parent.verticalCenter
                    title: "Websites"
                    symbol: "globe"
                }
                Text {
                    objectName: "addAppsAndSites.websitesCount"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.model.websitesCountText
                    font: Theme.caption
                    color: Theme.textSecondary
                }
            }
            WebsiteEntryField {
                id: siteEntry
                anchors.top: sitesHeader.bottom
                anchors.topMargin: 12
                x: 16
                width: parent.width - 32
                fieldName: "addAppsAndSites.websiteInput"
                buttonName: "addAppsAndSites.addWebsite"
                placeholder: root.model.placeholder
                value: root.model.newWebsiteURL
                errorMessage: root.model.errorMessage
                canAdd: root.model.canAddWebsite
                plusTint: Theme.systemGreen
                plusSize: 17
                onEdited: (text) => root.model.newWebsiteURL = text
                onSubmitted: root.model.addWebsite()
            }
            ListView {
                id: siteList
                objectName: "addAppsAndSites.websiteList"
                anchors.top: siteEntry.bottom
                anchors.topMargin: 12
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 16
                x: 16
                width: parent.width - 32
                clip: true
                model: root.model.websiteRows
                ScrollBar.vertical: ScrollBar {}
                delegate: Item {
                    id: siteRow
                    required property var modelData
                    width: siteList.width
                    height: 28 + 8
                    Row {
                        anchors.left: parent.left
                        anchors.leftMargin: 4
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 10
                        DorvIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "globe"
                            size: 16
                            color: Theme.accent
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: siteRow.modelData.url
                            font: Theme.body
                            color: Theme.textPrimary
                        }
                    }
                    PlainIconButton {
                        objectName: "addAppsAndSites.removeWebsite"
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        systemName: "minus.circle.fill"
                        iconSize: 17
                        tint: Theme.systemRed
                        onClicked: root.model.removeWebsite(siteRow.modelData.id)
                    }
                }
            }
        }
    }
}
