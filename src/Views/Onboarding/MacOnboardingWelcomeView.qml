import QtQuick
import Dorv

// The first page: the hero picture under a darkening gradient and, over its left part, the
// headline, the subtitle and "Get Started".
Item {
    id: page
    signal continueRequested()
    property real contentWidth: 460
    property real heroOpacity: 0
    property real heroScale: 1.08
    property real logoOpacity: 0
    property real textOpacity: 0
    property real buttonOpacity: 0
    // Whether the glow behind the page is drawn.
    property bool glowShown: false

    Item {
        anchors.fill: parent
        clip: true
        Accessible.ignored: true
        Image {
            anchors.fill: parent
            source: Kit.pictureSource("onboarding-hero", "crop")
            // Both pictures are drawn off the main thread: they fade in, so the first frame need not
            // wait for them.
            asynchronous: true
            sourceSize: Qt.size(Math.max(1, width * 1.1), Math.max(1, height * 1.1))
            fillMode: Image.PreserveAspectCrop
            scale: page.heroScale
            opacity: page.heroOpacity
        }
        Rectangle {
            anchors.fill: parent
            // Over the bare background the gradient changes no pixel: it is drawn once there is
            // a picture or the glow under it, so the first frame does without its kind of drawing.
            visible: page.heroOpacity > 0 || page.glowShown
            gradient: Gradient {
                GradientStop { position: 0.0; color: Qt.rgba(Theme.background.r, Theme.background.g, Theme.background.b, 0.55) }
                GradientStop { position: 0.22; color: Qt.rgba(Theme.background.r, Theme.background.g, Theme.background.b, 0) }
                GradientStop { position: 0.58; color: Qt.rgba(Theme.background.r, Theme.background.g, Theme.background.b, 0.75) }
                GradientStop { position: 0.78; color: Theme.background }
            }
        }
    }

    Item {
        id: column
        x: 28
        // Narrower where the window is (a tiled one): the texts wrap.
        width: Math.min(page.contentWidth, page.width) - 56
        height: page.height

        Row {
            id: iconRow
            y: 24
            opacity: page.logoOpacity
            Image {
                width: 44
                height: 44
                source: Kit.pictureSource("app-icon", "fit")
                sourceSize: Qt.size(88, 88)
                asynchronous: true
                fillMode: Image.PreserveAspectFit
            }
        }

        Column {
            id: bottom
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 32
            width: parent.width
            spacing: 0

            Column {
                width: parent.width
                spacing: 16
                opacity: page.textOpacity
                Text {
                    width: parent.width
                    textFormat: Text.StyledText
                    text: "<b><i>dorv</i></b> what<br>steals your<br>attention."
                    font.pixelSize: 44
                    font.weight: Font.Light
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 44 * 1.2 + 2
                    color: Theme.textPrimary
                }
                Text {
                    width: parent.width
                    text: "dorv now dorvs distractions on this computer too —\nwebsites, doomscrolling, and everything in between."
                    wrapMode: Text.Wrap
                    font.pixelSize: 15
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 15 * 1.2 + 3
                    color: Theme.textSecondary
                }
            }

            Item { width: 1; height: 32 }

            Column {
                width: parent.width
                spacing: 14
                opacity: page.buttonOpacity
                OnboardingPrimaryButton {
                    width: parent.width
                    title: qsTr("Get Started")
                    labelPadding: 16
                    onClicked: page.continueRequested()
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("It only takes a minute to set up")
                    font: Theme.footnote
                    color: Theme.textSecondary
                }
            }
        }
    }

    ParallelAnimation {
        running: true
        NumberAnimation { target: page; property: "heroOpacity"; to: 1; duration: 1200; easing: Kit.easeOut }
        NumberAnimation { target: page; property: "heroScale"; to: 1.0; duration: 6000; easing: Kit.easeOut }
        SequentialAnimation {
            PauseAnimation { duration: 200 }
            NumberAnimation { target: page; property: "logoOpacity"; to: 1; duration: 500; easing: Kit.easeOut }
        }
        SequentialAnimation {
            PauseAnimation { duration: 350 }
            NumberAnimation { target: page; property: "textOpacity"; to: 1; duration: 600; easing: Kit.easeOut }
        }
        SequentialAnimation {
            PauseAnimation { duration: 600 }
            NumberAnimation { target: page; property: "buttonOpacity"; to: 1; duration: 600; easing: Kit.easeOut }
        }
    }
}
