import QtQuick
import QtQuick.Controls
import Dorv

// The sheet that edits the masked apps (left, the installed apps with a search) and websites
// (right, an entry field and the list); every change is stored at once and "Done" only closes.
Rectangle {
    id: sheet
    objectName: "addMaskedAppsAndSitesView"
    // The program's own model unless one is given.
    property AddMaskedAppsAndSitesModel model: null
    signal done()
    Component { id: programModel; AddMaskedAppsAndSitesModel {} }

    width: 900
    height: 600
    color: Theme.background
    Component.onCompleted: {
        if (!model)
            model = programModel.createObject(sheet)
        model.load()
    }

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        onActivated: sheet.done()
    }

    Item {
        id: header
        width: parent.width
        height: 60
        Text {
            x: 20
            anchors.verticalCenter: parent.verticalCenter
            text: "Manage Masked Apps & Websites"
            font.pixelSize: 22
            font.bold: true
            color: Theme.textPrimary
        }
        KitButton {
            objectName: "addMaskedAppsAndSitesView.done"
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            kind: "prominent"
            text: "Done"
            onClicked: sheet.done()
        }
    }
    Rectangle {
        id: rule
        anchors.top: header.bottom
        width: parent.width
        height: 1
        color: Theme.cardStroke
    }

    component PaneHeader: Item {
        property string icon
        property string title
        property string count
        width: parent ? parent.width : 0
        height: 24
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            DorvIcon { anchors.verticalCenter: parent.verticalCenter; name: icon; size: 16; color: Theme.textPrimary }
            Text { anchors.verticalCenter: parent.verticalCenter; text: title; font: Theme.headline; color: Theme.textPrimary }
        }
        Text {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: count
            font: Theme.caption
            color: Theme.textSecondary
        }
    }

    component RoundAction: PressableStyle {
        id: action
        property string symbol
        property color tint
        pressScale: 0.9
        DorvIcon { name: action.symbol; size: 16; color: action.tint }
        PointingHandCursor {}
    }

    Row {
        anchors.top: rule.bottom
        anchors.bottom: parent.bottom
        width: parent.width

        Column {
            id: appsPane
            objectName: "addMaskedAppsAndSitesView.apps"
            width: parent.width / 2
            height: parent.height
            padding: 20
            spacing: 12
            readonly property real inner: width - 2 * padding
            PaneHeader {
                width: appsPane.inner
                icon: "app.badge"
                title: "Applications"
                count: sheet.model ? sheet.model.maskedAppsLine : ""
            }
            KitTextField {
                objectName: "addMaskedAppsAndSitesView.search"
                width: appsPane.inner
                placeholderText: "Search apps..."
                text: sheet.model ? sheet.model.searchText : ""
                onTextEdited: sheet.model.searchText = text
            }
            Item {
                width: appsPane.inner
                height: appsPane.height - y - appsPane.padding
                WarmCardModifier { anchors.fill: parent; radius: 12 }
                BusyIndicator {
                    objectName: "addMaskedAppsAndSitesView.loading"
                    anchors.centerIn: parent
                    running: visible
                    visible: !sheet.model || sheet.model.isLoadingApps
                }
                ListView {
                    objectName: "addMaskedAppsAndSitesView.appList"
                    anchors.fill: parent
                    anchors.margins: 4
                    clip: true
                    visible: sheet.model && !sheet.model.isLoadingApps
                    model: sheet.model ? sheet.model.apps : []
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                    delegate: Item {
                        id: appRow
                        required property var modelData
                        width: ListView.view.width
                        height: 48
                        Item {
                            id: appIconBox
                            x: 8
                            anchors.verticalCenter: parent.verticalCenter
                            width: 32
                            height: 32
                            Image {
                                id: appIcon
                                anchors.fill: parent
                                source: appRow.modelData.icon
                                visible: status === Image.Ready
                                sourceSize: Qt.size(64, 64)
                            }
                            DorvIcon {
                                anchors.centerIn: parent
                                visible: appIcon.status !== Image.Ready
                                name: "app.fill"
                                size: 16
                                color: Theme.textSecondary
                            }
                        }
                        Column {
                            anchors.left: appIconBox.right
                            anchors.leftMargin: 10
                            anchors.right: appAction.left
                            anchors.rightMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            Text {
                                width: parent.width
                                text: appRow.modelData.name
                                font: Theme.body
                                color: Theme.textPrimary
                                elide: Text.ElideRight
                            }
                            Text {
                                width: parent.width
                                text: appRow.modelData.bundleId
                                font: Theme.caption
                                color: Theme.textSecondary
                                elide: Text.ElideRight
                            }
                        }
                        RoundAction {
                            id: appAction
                            objectName: "addMaskedAppsAndSitesView.app." + appRow.modelData.bundleId
                            anchors.right: parent.right
                            anchors.rightMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: appRow.modelData.masked ? "minus.circle.fill" : "plus.circle.fill"
                            tint: appRow.modelData.masked ? Theme.systemRed : Theme.systemGreen
                            onClicked: appRow.modelData.masked ? sheet.model.removeApp(appRow.modelData.bundleId)
                                                               : sheet.model.addApp(appRow.modelData.bundleId)
                        }
                    }
                }
            }
        }

        Rectangle {
            width: 1
            height: parent.height
            color: Theme.cardStroke
        }

        Column {
            id: sitesPane
            objectName: "addMaskedAppsAndSitesView.websites"
            width: parent.width / 2 - 1
            height: parent.height
            padding: 20
            spacing: 12
            readonly property real inner: width - 2 * padding
            PaneHeader {
                width: sitesPane.inner
                icon: "globe"
                title: "Websites"
                count: sheet.model ? sheet.model.maskedWebsitesLine : ""
            }
            Row {
                width: sitesPane.inner
                spacing: 8
                KitTextField {
                    id: entry
                    objectName: "addMaskedAppsAndSitesView.websiteField"
                    width: parent.width - addSite.width - parent.spacing
                    placeholderText: sheet.model ? sheet.model.websitePlaceholder : ""
                    text: sheet.model ? sheet.model.newWebsiteDomain : ""
                    onTextEdited: sheet.model.newWebsiteDomain = text
                    onAccepted: sheet.model.addWebsite()
                }
                RoundAction {
                    id: addSite
                    objectName: "addMaskedAppsAndSitesView.addWebsite"
                    anchors.verticalCenter: entry.verticalCenter
                    symbol: "plus.circle.fill"
                    tint: Theme.systemGreen
                    enabled: !!sheet.model && sheet.model.canAddWebsite
                    onClicked: sheet.model.addWebsite()
                }
            }
            Item {
                width: sitesPane.inner
                height: sitesPane.height - y - sitesPane.padding
                WarmCardModifier { anchors.fill: parent; radius: 12 }
                ListView {
                    objectName: "addMaskedAppsAndSitesView.websiteList"
                    anchors.fill: parent
                    anchors.margins: 4
                    clip: true
                    model: sheet.model ? sheet.model.websites : []
                    delegate: Item {
                        id: siteRow
                        required property var modelData
                        width: ListView.view.width
                        height: 40
                        DorvIcon {
                            id: globe
                            x: 10
                            anchors.verticalCenter: parent.verticalCenter
                            name: "globe"
                            size: 16
                            color: "#0a84ff"
                        }
                        Text {
                            anchors.left: globe.right
                            anchors.leftMargin: 10
                            anchors.right: removeSite.left
                            anchors.rightMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            text: siteRow.modelData.domain
                            font: Theme.body
                            color: Theme.textPrimary
                            elide: Text.ElideRight
                        }
                        RoundAction {
                            id: removeSite
                            objectName: "addMaskedAppsAndSitesView.removeWebsite." + siteRow.modelData.domain
                            anchors.right: parent.right
                            anchors.rightMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: "minus.circle.fill"
                            tint: Theme.systemRed
                            onClicked: sheet.model.removeWebsite(siteRow.modelData.domain)
                        }
                    }
                }
            }
        }
    }
}
