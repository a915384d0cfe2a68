import QtQuick
import QtQuick.Controls
import Dorv

Item {
    id: page
    property MacOnboardingPresenter presenter
    signal continueRequested()

    Column {
        id: heading
        y: 24
        width: parent.width
        spacing: 8
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("dorv does more on this computer")
            font.pixelSize: 26
            font.weight: Font.Bold
            color: Theme.textPrimary
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Everything from your iPhone, plus tools only this computer has")
            font: Theme.subheadline
            color: Theme.textSecondary
        }
    }

    Flickable {
        id: scroller
        anchors.top: heading.bottom
        anchors.topMargin: 28
        anchors.bottom: button.top
        anchors.bottomMargin: 16
        width: parent.width
        contentHeight: cards.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

        Column {
            id: cards
            x: 24
            width: scroller.width - 48
            spacing: 12
            Repeater {
                model: MacOnboardingPages.featureList(BrowserExtensions.foundNames)
                FeatureCard {
                    required property var modelData
                    feature: modelData
                    limitation: page.presenter ? (page.presenter.featureLimitations[modelData.id] || "") : ""
                }
            }
        }
    }

    OnboardingPrimaryButton {
        id: button
        x: 24
        width: parent.width - 48
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 40
        title: qsTr("Continue")
        onClicked: page.continueRequested()
    }
}
