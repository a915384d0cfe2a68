import QtQuick
import Dorv

Item {
    id: page
    property MacOnboardingPresenter presenter
    signal finishRequested()

    property real checkScale: 0.3
    property real checkOpacity: 0
    property real contentOpacity: 0
    property real buttonOpacity: 0

    readonly property var summary: presenter
        ? MacOnboardingPages.summary(presenter.notificationsState, presenter.accessibilityState, presenter.automationState,
                                     presenter.unavailableFeatures)
        : []

    Column {
        id: middle
        width: parent.width
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: -(bottomBlock.height) / 2
        spacing: 0

        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 100
            height: 100 + 28
            Item {
                width: 100
                height: 100
                scale: page.checkScale
                opacity: page.checkOpacity
                Rectangle {
                    anchors.fill: parent
                    radius: 50
                    color: Qt.rgba(Theme.systemGreen.r, Theme.systemGreen.g, Theme.systemGreen.b, 0.12)
                }
                DorvIcon {
                    anchors.centerIn: parent
                    name: "checkmark.circle.fill"
                    size: 56
                    color: Theme.systemGreen
                }
            }
        }

        Column {
            width: parent.width
            spacing: 12
            opacity: page.contentOpacity
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("You're all set!")
                font.pixelSize: 28
                font.weight: Font.Bold
                color: Theme.textPrimary
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("dorv is ready to protect your focus\non this computer")
                font: Theme.body
                lineHeightMode: Text.FixedHeight
                lineHeight: Theme.body.pixelSize * 1.2 + 4
                color: Theme.textSecondary
            }
        }

        Item { width: 1; height: 32 }

        Item {
            visible: page.summary.length > 0
            x: 24
            width: parent.width - 48
            height: visible ? rows.implicitHeight + 40 : 0
            opacity: page.contentOpacity
            Rectangle {
                anchors.fill: parent
                radius: 16
                color: Qt.rgba(1, 1, 1, 0.05)
            }
            Column {
                id: rows
                x: 20
                y: 20
                width: parent.width - 40
                spacing: 12
                Repeater {
                    model: page.summary
                    SummaryRow {
                        required property var modelData
                        icon: modelData.icon
                        label: modelData.label
                    }
                }
            }
        }
    }

    Column {
        id: bottomBlock
        anchors.bottom: parent.bottom
        width: parent.width
        OnboardingPrimaryButton {
            x: 24
            width: parent.width - 48
            title: qsTr("Start using dorv")
            opacity: page.buttonOpacity
            onClicked: page.finishRequested()
        }
        Item { width: 1; height: 40 }
    }

    ParallelAnimation {
        running: true
        SequentialAnimation {
            PauseAnimation { duration: 100 }
            ParallelAnimation {
                NumberAnimation { target: page; property: "checkScale"; to: 1; duration: Kit.completionCheckDuration; easing: Kit.completionCheckCurve }
                NumberAnimation { target: page; property: "checkOpacity"; to: 1; duration: Kit.completionCheckDuration; easing: Kit.completionCheckCurve }
            }
        }
        SequentialAnimation {
            PauseAnimation { duration: 400 }
            NumberAnimation { target: page; property: "contentOpacity"; to: 1; duration: 500; easing: Kit.easeOut }
        }
        SequentialAnimation {
            PauseAnimation { duration: 600 }
            NumberAnimation { target: page; property: "buttonOpacity"; to: 1; duration: 500; easing: Kit.easeOut }
        }
    }
}
