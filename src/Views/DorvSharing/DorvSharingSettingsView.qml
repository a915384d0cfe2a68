import QtQuick
import QtQuick.Controls
import Dorv

// The sharing tab: masking state with start and stop, automatic detection, the permission
// banners, the masked apps and websites and the sheet that edits them.
Item {
    id: page
    objectName: "dorvSharingSettingsView"
    property var environment
    // The program's own model unless one is given.
    property DorvSharingSettingsViewModel model: null
    // Gives the sheet its model; without it the sheet makes the program's own.
    property var makeSheetModel: null
    property bool showingAddSheet: false

    Component.onCompleted: if (!model) model = programModel.createObject(page)
    Component { id: programModel; DorvSharingSettingsViewModel {} }

    Loader {
        anchors.fill: parent
        active: !!page.model
        sourceComponent: body
    }

    component Card: Rectangle {
        default property alias content: inner.data
        property real padding: 8
        property real spacing: 8
        width: parent ? parent.width : 0
        height: inner.implicitHeight + 2 * padding + 24
        radius: Theme.groupBoxRadius
        color: Theme.cardFill
        border.width: 1
        border.color: Theme.cardStroke
        Column {
            id: inner
            x: parent.padding + 12
            y: parent.padding + 12
            width: parent.width - 2 * x
            spacing: parent.spacing
        }
    }

    Component {
        id: body
        MacTabPage {
            SectionHeader { title: "Dorv Sharing"; subtitle: "Mask apps and websites during screen sharing" }

            SessionLimitNote {
                objectName: "dorvSharing.sessionLimitation"
                text: page.model.sessionLimitation
            }

            PermissionBanner {
                objectName: "dorvSharing.screenRecordingBanner"
                visible: page.model.showScreenRecordingBanner
                title: "Screen Recording Permission Required"
                message: "Dorv Sharing reads window titles to detect screen sharing and find the windows to mask. The desktop hides them until you allow dorv under Screen & System Audio Recording."
                grantTitle: "Grant Permission"
                grantAction: function() { page.model.requestScreenRecording() }
                openSettingsAction: function() { page.model.openScreenRecordingSettings() }
                recheckAction: function() { page.model.recheckScreenRecording() }
            }
            AccessibilityPermissionBox {
                objectName: "dorvSharing.accessibilityBox"
                visible: page.model.showAccessibilityBox
                accessibilityManager: page.model.accessibilityManager
                message: "Dorv Sharing needs Accessibility permission to keep masks in place while you switch workspaces."
            }
            PermissionBanner {
                objectName: "dorvSharing.automationBanner"
                visible: page.model.showAutomationBanner
                title: "Browser Automation Denied"
                message: page.model.automationMessage
                openSettingsAction: function() { page.model.openAutomationSettings() }
                recheckAction: function() { page.model.recheckAutomation() }
            }
            BrowserExtensionBanner {
                objectName: "dorvSharing.extensionBanner"
                objectNamePrefix: "dorvSharing.browserExtensions"
                visible: page.model.usesBrowsers && BrowserExtensions.anyMissing
                message: BrowserExtensions.maskingMessage
            }

            Card {
                objectName: "dorvSharing.statusCard"
                spacing: 16
                Item {
                    width: parent.width
                    height: Math.max(statusTexts.implicitHeight, 26)
                    DorvIcon {
                        id: statusIcon
                        anchors.verticalCenter: parent.verticalCenter
                        name: page.model.isMasking ? "eye.slash.fill" : "eye.fill"
                        size: 23
                        color: page.model.isMasking ? Theme.accent : Theme.systemGreen
                    }
                    Column {
                        id: statusTexts
                        anchors.left: statusIcon.right
                        anchors.leftMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        Text {
                            objectName: "dorvSharing.statusTitle"
                            text: page.model.isMasking ? "Privacy Masking Active" : "Privacy Masking Off"
                            font: Theme.headline
                            color: Theme.textPrimary
                        }
                        Text {
                            objectName: "dorvSharing.detectionLine"
                            text: page.model.isScreenSharingDetected ? "Screen sharing detected" : "No screen sharing detected"
                            font: Theme.caption
                            color: page.model.isScreenSharingDetected ? Theme.accent : Theme.textSecondary
                        }
                    }
                    Rectangle {
                        objectName: "dorvSharing.sharingBadge"
                        visible: page.model.isScreenSharingDetected
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: badgeRow.implicitWidth + 16
                        height: badgeRow.implicitHeight + 8
                        radius: 4
                        color: Qt.rgba(Theme.systemRed.r, Theme.systemRed.g, Theme.systemRed.b, 0.1)
                        Row {
                            id: badgeRow
                            anchors.centerIn: parent
                            spacing: 4
                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 8
                                height: 8
                                radius: 4
                                color: Theme.systemRed
                            }
                            Text {
                                text: "SHARING"
                                font.pixelSize: 10
                                font.bold: true
                                color: Theme.systemRed
                            }
                        }
                    }
                }
                KitButton {
                    objectName: "dorvSharing.startStop"
                    width: parent.width
                    kind: "prominent"
                    text: page.model.isMasking ? "Stop Masking" : "Start Masking"
                    iconName: page.model.isMasking ? "eye.fill" : "eye.slash.fill"
                    iconSize: 16
                    enabled: page.model.isMasking || page.model.permissionsReady
                    onClicked: page.model.isMasking ? page.model.stopMasking() : page.model.startMasking()
                }
            }

            SettingsRow {
                width: parent.width
                icon: "wand.and.stars"
                title: "Auto-detect Screen Sharing"
                subtitle: page.model.autoDetectSubtitle
                KitSwitch {
                    objectName: "dorvSharing.autoDetect"
                    // Screen casts and microphones are watched without the permissions.
                    checked: page.model.autoDetectSharing && page.model.canAutoMask
                    enabled: page.model.canAutoMask
                    onToggled: page.model.autoDetectSharing = checked
                }
            }

            Item {
                width: parent.width
                height: manage.implicitHeight
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    SectionLabel { anchors.verticalCenter: parent.verticalCenter; text: "Masked Apps & Websites" }
                    Text {
                        objectName: "dorvSharing.countLine"
                        anchors.verticalCenter: parent.verticalCenter
                        text: page.model.countLine
                        font: Theme.caption
                        color: Theme.textSecondary
                    }
                }
                PillChip {
                    id: manage
                    objectName: "dorvSharing.manage"
                    anchors.right: parent.right
                    text: "Manage"
                    systemImage: "plus"
                    style: "orangeSoft"
                    onClicked: page.showingAddSheet = true
                    PointingHandCursor {}
                }
            }

            Card {
                objectName: "dorvSharing.summaryCard"
                visible: page.model.hasMaskedItems
                padding: 4
                Flow {
                    objectName: "dorvSharing.appsRow"
                    visible: page.model.appIcons.length > 0
                    width: parent.width
                    spacing: 12
                    Repeater {
                        model: page.model.appIcons
                        Row {
                            spacing: 6
                            Item {
                                width: 24
                                height: 24
                                Image {
                                    anchors.fill: parent
                                    visible: modelData.icon.length > 0
                                    source: modelData.icon
                                    sourceSize: Qt.size(48, 48)
                                    fillMode: Image.PreserveAspectFit
                                }
                            }
                            Text {
                                objectName: "dorvSharing.appName"
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelData.name
                                font: Theme.caption
                                color: Theme.textPrimary
                            }
                        }
                    }
                    Text {
                        objectName: "dorvSharing.appOverflow"
                        height: 24
                        verticalAlignment: Text.AlignVCenter
                        visible: text.length > 0
                        text: page.model.appOverflow
                        font: Theme.caption
                        color: Theme.textSecondary
                    }
                }
                Row {
                    objectName: "dorvSharing.websitesRow"
                    visible: page.model.websiteLine.length > 0
                    spacing: 8
                    DorvIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "globe"
                        size: 16
                        color: Theme.accent
                    }
                    Text {
                        objectName: "dorvSharing.websiteLine"
                        anchors.verticalCenter: parent.verticalCenter
                        text: page.model.websiteLine
                        font: Theme.caption
                        color: Theme.textSecondary
                    }
                    Text {
                        objectName: "dorvSharing.websiteOverflow"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: text.length > 0
                        text: page.model.websiteOverflow
                        font: Theme.caption
                        color: Theme.textSecondary
                    }
                }
            }

            Sheet {
                id: addSheet
                objectName: "addMaskedAppsAndSitesView.presenter"
                presented: page.showingAddSheet
                onDismissed: page.showingAddSheet = false
                Loader {
                    active: page.showingAddSheet
                    sourceComponent: AddMaskedAppsAndSitesView {
                        // Narrower in a narrow window, down to what its title and "Done" need.
                        width: Math.max(540, Math.min(900, addSheet.roomWidth))
                        model: page.makeSheetModel ? page.makeSheetModel() : null
                        onDone: page.showingAddSheet = false
                    }
                }
            }
        }
    }
}
