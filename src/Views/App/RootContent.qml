import QtQuick
import QtQuick.Controls
import Dorv

// The main window's content: onboarding until it is finished once, then the main view for a
// signed-in user and the sign-in page otherwise. It takes the minimum size its content declares.
Item {
    id: root
    property DorvMacApp app
    // The sign-in page's model; none gives the page its own on the program's services.
    property MacLoginViewModel loginModel: null
    // False holds the main view's selected screen and background monitors back until it turns true.
    property bool started: true
    readonly property string content: app ? app.rootContent : "onboarding"
    readonly property int minimumWidth: loader.item ? root.declared(loader.item, "minimumWidth", "implicitWidth") : 0
    readonly property int minimumHeight: loader.item ? root.declared(loader.item, "minimumHeight", "implicitHeight") : 0

    function declared(item, name, fallback) {
        return item[name] !== undefined ? item[name] : item[fallback]
    }

    implicitWidth: 1000
    implicitHeight: 700

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    // A window smaller than its page's minimum (a tiling desktop or a small screen may make it
    // so) lays the page out at that minimum and scrolls it, so that every control stays within
    // reach. The main view scrolls its screen sideways itself, beside its sidebar.
    Flickable {
        id: scroller
        objectName: "rootContent.scroller"
        anchors.fill: parent
        contentWidth: root.content === "main" ? width : Math.max(width, root.minimumWidth)
        contentHeight: Math.max(height, root.minimumHeight)
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentWidth > width || contentHeight > height
        clip: interactive
        ScrollBar.horizontal: ScrollBar {
            policy: scroller.contentWidth > scroller.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }
        ScrollBar.vertical: ScrollBar {
            policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        // Each page is loaded by its file when it is shown: a start loads the types of the page it
        // shows and no other.
        Loader {
            id: loader
            objectName: "rootContent"
            width: scroller.contentWidth
            height: scroller.contentHeight
            readonly property string page: root.content === "main" ? "RootMainPage.qml"
                                          : root.content === "signIn" ? (root.loginModel ? "RootSignInWithModelPage.qml" : "RootSignInPage.qml")
                                          : "RootOnboardingPage.qml"
            property string shown: ""

            function show() {
                if (shown === page)
                    return;
                shown = page;
                setSource(Qt.resolvedUrl(page), {host: root});
            }

            onPageChanged: show()
            Component.onCompleted: show()
        }
    }
}
