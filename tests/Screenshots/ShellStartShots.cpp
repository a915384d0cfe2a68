// The main window's three contents and the menu-bar menu, on simulated services.

#include "Core/Managers/DorvColor/DorvColorManager.h"
#include "Core/Managers/DorvInput/DorvInputManager.h"
#include "Core/Managers/DorvOutput/DorvOutputManager.h"
#include "Core/Managers/DorvScreen/DorvScreenManager.h"
#include "Core/Managers/DorvSharing/DorvSharingManager.h"
#include "Core/Managers/Shell/MacAppDelegate.h"
#include "Core/Managers/Support/DorvSharingFakes.h"
#include "Core/Models/AppState.h"
#include "Core/Services/FirebaseBackendService.h"
#include "Core/Services/MacAppleSignIn.h"
#include "Platform/Cloud/AnalyticsClient.h"
#include "Platform/Cloud/AuthClient.h"
#include "Platform/Cloud/SqliteDocumentDatabase.h"
#include "Platform/Cloud/WebAuthenticationSession.h"
#include "Platform/Desktop/Alerts.h"
#include "Platform/Desktop/ColorFilter.h"
#include "Platform/Desktop/DisplayTransferTables.h"
#include "Platform/Desktop/EventTap.h"
#include "Platform/Desktop/LoginItem.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Desktop/ShellApplication.h"
#include "Platform/Desktop/StatusItem.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SecureRandom.h"
#include "Platform/Session/DesktopSession.h"
#include "Screenshots/ScreenshotSupport.h"
#include "Views/App/DorvMacApp.h"
#include "Views/OnboardingFakes.h"
#include "Views/SignIn/MacLoginViewModel.h"

#include <QQuickItem>
#include <QTemporaryDir>

using namespace screenshots;

namespace {

// The menu as the tray draws it: the rows that are not hidden, disabled ones dimmed, the
// indentation and the Ctrl shortcuts.
const QString menuQml = QStringLiteral(R"(
Rectangle {
    id: page
    property var rows: []
    color: Theme.background
    Rectangle {
        x: 300; y: 60
        width: 400
        height: list.height + 12
        radius: 8
        color: "#2A2724"
        border.color: "#3A3632"
        Column {
            id: list
            x: 6; y: 6
            width: parent.width - 12
            Repeater {
                model: page.rows
                delegate: Item {
                    required property var modelData
                    width: list.width
                    visible: !modelData.hidden
                    height: visible ? (modelData.separator ? 11 : 26) : 0
                    Rectangle {
                        visible: modelData.separator
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width; height: 1
                        color: "#4A4540"
                    }
                    Text {
                        visible: !modelData.separator
                        x: 12 + modelData.indentation * 16
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.title
                        color: modelData.enabled ? Theme.textPrimary : Theme.textSecondary
                        font.pixelSize: 14
                    }
                    Text {
                        visible: !modelData.separator && modelData.key !== ""
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Ctrl+" + modelData.key.toUpperCase()
                        color: Theme.textSecondary
                        font.pixelSize: 13
                    }
                }
            }
        }
    }
}
)");

// Flattens the menu into variant maps that menuQml can read. The six keys must match the modelData
// names used in its delegate: QML resolves them at run time, so a key renamed on one side only
// would still compile and then read as undefined.
QVariantList rowsOf(const StatusMenu &menu)
{
    QVariantList rows;
    // Hidden items are passed on too, in menu order. The delegate gives them height 0 and makes
    // them invisible, so the decision whether a row shows stays with the menu's own flag.
    for (const StatusMenuItem &item : menu.items)
        rows.append(QVariantMap{{"title", item.title},
                                {"key", item.keyEquivalent},
                                {"enabled", item.isEnabled},
                                {"hidden", item.isHidden},
                                {"indentation", item.indentationLevel},
                                {"separator", item.isSeparator}});
    return rows;
}

} // namespace

// One long scenario, not independent shots. The window moves from onboarding to sign-in to the
// main view, then the menu is drawn from managers that share the same preferences, loop and clock.
// A step moved up or down changes the state that later shots start from.
DORV_SCREENSHOT_SET(shellStart)
{
    // Declared in the order of dependence: the loop holds the clock's address, and AppState is
    // built on preferences, auth and loop. Locals are destroyed in reverse, so what the later
    // objects refer to is still there when they go.
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    MemoryPreferences preferences;
    SimulatedAuthClient auth;
    AppState appState(preferences, auth, loop);
    RecordingAnalyticsClient analytics;
    // The rig supplies the app's onboarding services here and is settled again inside each window
    // shot, so it has to live as long as the app.
    OnboardingRig rig;
    DorvMacApp app({preferences, appState, analytics, loop, {}, {}, {}, {}, {}}, rig.services());

    // Declared before the database that keeps its file in it: the database is destroyed first, and
    // only then does QTemporaryDir remove the directory.
    QTemporaryDir dir;
    SqliteDocumentDatabase db(dir.filePath(QStringLiteral("clouddb.sqlite")));
    FirebaseBackendService backend(auth, db, loop, clock);
    NotificationCenter notifications;
    // Stands in for the browser step of signing in. The shots only look at the sign-in page; none
    // of them starts a sign-in.
    SimulatedWebAuthenticationSession web;
    MacAppleSignIn signIn(web, SystemSecureRandom::shared());
    MacLoginViewModel login({signIn, backend, preferences, clock, notifications});

    // Renders the root view at one stage of the app. The content argument does not choose what is
    // shown; it names what the app must already be showing, so the caller has to bring the app to
    // that stage first.
    const auto window = [&](const QString &name, const QString &content, Checks checks,
                            QSize size = QSize(1000, 700), int settleMs = 1500) {
        Shot shot{name,
                  QStringLiteral("RootContent { }"),
                  {{QStringLiteral("app"), QVariant::fromValue(&app)},
                   {QStringLiteral("loginModel"), QVariant::fromValue(&login)}},
                  settleMs,
                  [&rig, &app, content](QQuickItem *) {
                      // Pending onboarding work is settled before the name is read. With the name
                      // checked, a shot of the wrong stage fails even where its other checks would
                      // happen to pass, as with the checks that look only at scrolling.
                      rig.settle();
                      check(app.rootContentName() == content, QStringLiteral("root content is ") + content);
                  },
                  checks,
                  size};
        render(context, shot);
    };
    // Narrower and lower than the page's minimum, as a tiling desktop or a small screen makes the
    // window: the page scrolls within it, each way it does not fit, and nothing on it is cut at
    // the sides of what it is laid out in.
    const auto scrolls = [](const QString &name, bool sideways, bool down) -> Checks {
        // The arguments are captured by value because the returned check runs later, when the call
        // to scrolls is long over.
        return [name, sideways, down](QQuickItem *root, const QImage &) {
            QQuickItem *scroller = findItem(root, QStringLiteral("rootContent.scroller"));
            // A page that fits in both directions must not be draggable at all: for (false, false)
            // interactive has to be false, for (false, true) it has to be true.
            check(scroller && scroller->property("interactive").toBool() == (sideways || down),
                  name + QStringLiteral(": scrolls only where it does not fit"));
            // The missing scroller has already been reported by the check above; leaving here
            // keeps the property reads below from going through a null pointer.
            if (!scroller)
                return;
            // Half a unit of slack absorbs fractional layout sizes: in a scroller 422 wide,
            // content of 422.3 counts as fitting and content of 423 as scrolling. The comparison
            // with the flag works both ways, so an unexpected scroll fails just like a missing
            // one.
            check((scroller->property("contentWidth").toReal() > scroller->width() + 0.5) == sideways,
                  name + (sideways ? QStringLiteral(": scrolls sideways") : QStringLiteral(": no sideways scroll")));
            // The same half unit applies to the height, and the two directions are checked apart,
            // so a failure tells which one is wrong.
            check((scroller->property("contentHeight").toReal() > scroller->height() + 0.5) == down,
                  name + (down ? QStringLiteral(": scrolls down") : QStringLiteral(": no scroll down")));
        };
    };
    const QSize thirdOfALaptop(422, 773);

    // The preferences start out empty and nothing has completed onboarding yet, so the app opens
    // on it. All the onboarding shots have to come before completeOnboarding() below, since
    // nothing in this set goes back.
    window(QStringLiteral("main-window-onboarding"), QStringLiteral("onboarding"),
           texts(QStringLiteral("onboarding"), {{QStringLiteral("Get Started"), 1}}));
    // both() joins two checks, so three of them are nested. Narrow as it is, the page has to adapt
    // to 422 without scrolling in either direction.
    window(QStringLiteral("main-window-onboarding-third"), QStringLiteral("onboarding"),
           both(both(texts(QStringLiteral("onboarding third"), {{QStringLiteral("Get Started"), 1}}),
                     fitsWidth(QStringLiteral("onboarding third"))),
                scrolls(QStringLiteral("onboarding third"), false, false)),
           thirdOfALaptop, 6500);
    // Wider than the shot before but only 420 high instead of 773: now the page must scroll down,
    // and still not sideways.
    window(QStringLiteral("main-window-onboarding-low"), QStringLiteral("onboarding"),
           scrolls(QStringLiteral("onboarding low"), false, true), QSize(700, 420), 6500);
    // Moves the root content from "onboarding" to "signIn"; the next window call fails in its
    // content check if this has not taken effect.
    app.completeOnboarding();
    window(QStringLiteral("main-window-sign-in"), QStringLiteral("signIn"),
           both(background(QStringLiteral("sign-in")),
                texts(QStringLiteral("sign-in"), {{QStringLiteral("Sign in with Apple"), 1}})));
    // Same size and same demands as the narrow onboarding shot, but with the default settling
    // time.
    window(QStringLiteral("main-window-sign-in-third"), QStringLiteral("signIn"),
           both(both(texts(QStringLiteral("sign-in third"), {{QStringLiteral("Sign in with Apple"), 1}}),
                     fitsWidth(QStringLiteral("sign-in third"))),
                scrolls(QStringLiteral("sign-in third"), false, false)),
           thirdOfALaptop);
    // Saving a user is all it takes to get from sign-in to the main view. The call goes to
    // appState, not to the app, which was given that same object when it was built.
    appState.saveCurrentUser(UserModel{QStringLiteral("u1"), QStringLiteral("Ada"), std::nullopt, std::nullopt});
    // The main view scrolls its screen sideways beside its sidebar, and the whole view down.
    window(QStringLiteral("main-window-main-view-half"), QStringLiteral("main"),
           both(fitsWidth(QStringLiteral("main view half"), QStringLiteral("macMainView.screen")),
                scrolls(QStringLiteral("main view half"), false, false)),
           QSize(636, 773));
    // The size is 1000 × 480 against the minimum of 900 × 600 checked in the next shot: wide
    // enough, but 120 too low, so only scrolling down is expected.
    window(QStringLiteral("main-window-main-view-low"), QStringLiteral("main"),
           scrolls(QStringLiteral("main view low"), false, true), QSize(1000, 480));
    window(QStringLiteral("main-window-main-view"), QStringLiteral("main"),
           [](QQuickItem *root, const QImage &image) {
               // The image size is counted in pixels, so this also requires one pixel per unit: a
               // rendering at twice the scale would be 2000 × 1400 and fail.
               check(image.size() == QSize(1000, 700), QStringLiteral("main view: 1000 × 700"));
               // A property that does not exist reads as 0 through toInt(), so a root item without
               // these minimums fails the check too.
               check(root->property("minimumWidth").toInt() == 900 && root->property("minimumHeight").toInt() == 600,
                     QStringLiteral("main view: minimum 900 × 600"));
           });

    // The menu-bar menu, as built and after refreshes.
    SimulatedShellApplication application;
    SimulatedStatusBar statusBar;
    SimulatedLoginItem loginItem;
    SimulatedAlerts alerts;
    DorvScreenManager screen(preferences, loop);
    SimulatedDisplayTransferTables displayTables;
    SimulatedColorFilter colorFilter;
    SimulatedEventTap eventTap;
    // The display tables and the colour filter are used again by the Wayland colour manager
    // further down, so both managers act on the same simulated hardware.
    DorvColorManager color({preferences, clock, loop, nullptr, displayTables, colorFilter});
    DorvSharingFakes sharingFakes;
    DorvSharingManager sharing(sharingFakes.services());
    DorvInputManager input({preferences, clock, loop, eventTap, nullptr});
    DorvOutputManager output(preferences);
    // Captured by reference below, so setting it later changes the delegate's answer without
    // building a new delegate. It is declared before the operations and the delegates, and so
    // outlives them.
    bool strict = false;
    MacAppDelegate::Operations operations;
    operations.isQuitBlocked = [&strict] { return strict; };
    MacAppDelegate delegate({application, statusBar, loginItem, preferences, loop, notifications, alerts}, operations,
                            {screen, color, sharing, input, output});
    // Builds the menu. The first menu shot follows with no refresh between, which is what makes it
    // the menu as built.
    delegate.setUpStatusItem();

    // Takes the delegate's menu as it stands at the call and does not refresh it. After changing a
    // manager, call refreshStatusMenu() first. An expected count of 0 asserts that the text is not
    // shown.
    const auto menu = [&](const QString &name, const QList<std::pair<QString, int>> &expected) {
        Shot shot{name, menuQml, {{QStringLiteral("rows"), rowsOf(delegate.statusMenu())}}, 300, {},
                  texts(name, expected)};
        render(context, shot);
    };
    // The screen manager has not been started, so there is no time to show and the row reads
    // --:--. Nothing is masked yet, so the row for stopping is absent.
    menu(QStringLiteral("menu-as-built"), {{QStringLiteral("Next break: --:--"), 1},
                                           {QStringLiteral("Stop Dorv Sharing"), 0},
                                           {QStringLiteral("Check for Updates…"), 1},
                                           {QStringLiteral("Report Issue..."), 1},
                                           {QStringLiteral("Quit Dorv"), 1}});

    screen.start();
    // The fraction is there to pin down the rounding: 75.9 seconds is cut to 75, shown as 01:15,
    // where rounding to the nearest second would give 01:16.
    screen.setTimeUntilNextBreak(75.9);
    color.setGrayscale(true);
    // Lets work that was put on the loop run, in simulated time without waiting.
    loop.advance(std::chrono::seconds(1));
    // Set again because a second has passed on the loop since the first call; the shot then does
    // not depend on what that second did to the countdown.
    screen.setTimeUntilNextBreak(75.9);
    delegate.refreshStatusMenu();
    menu(QStringLiteral("menu-break-countdown"), {{QStringLiteral("Next break: 01:15"), 1},
                                                  {QStringLiteral("Turn Grayscale Off"), 1}});

    // Only the variable changes. The quit row takes on its strict wording at the refresh below,
    // when the operation is asked again.
    strict = true;
    sharing.startMasking();
    screen.setIsPaused(true);
    // The settings are replaced as a whole, so apart from this flag the input manager gets the
    // defaults.
    DorvInputSettings inputSettings;
    inputSettings.showInMenuBar = true;
    input.setSettings(inputSettings);
    output.setShowInMenuBar(true);
    // One refresh after all the changes: the shot shows that masking, the pause, the input and
    // output rows and strict mode hold together in one menu.
    delegate.refreshStatusMenu();
    menu(QStringLiteral("menu-strict-masking"), {{QStringLiteral("Paused: Manual"), 1},
                                                 {QStringLiteral("Resume"), 1},
                                                 {QStringLiteral("Stop Dorv Sharing"), 1},
                                                 {QStringLiteral("Start Input Dorving"), 1},
                                                 {QStringLiteral("Turn Dorv Output Off"), 1},
                                                 {QStringLiteral("Quit Dorv (Strict Mode)"), 1}});

    // On a Wayland desktop the grayscale and input rows are disabled and say why; choosing
    // grayscale changed nothing.
    const SimulatedDesktopSession wayland{SessionDescription::ofKind(SessionDescription::Kind::wayland)};
    // Differs from the first colour manager only in the session passed last. The session goes in
    // by address and is declared before the managers, so it outlives them.
    DorvColorManager waylandColor({preferences, clock, loop, nullptr, displayTables, colorFilter, &wayland});
    DorvInputManager waylandInput({preferences, clock, loop, eventTap, nullptr, &wayland});
    // Screen, sharing and output are the managers used above, still paused and masking, and strict
    // is still true. The texts checked here are therefore limited to the grayscale and input rows.
    MacAppDelegate waylandDelegate({application, statusBar, loginItem, preferences, loop, notifications, alerts},
                                   operations, {screen, waylandColor, sharing, waylandInput, output});
    waylandDelegate.setUpStatusItem();
    // Asked for before the refresh on purpose: had the request been accepted, the refresh would
    // bring up "Turn Grayscale Off", which is expected 0 times.
    waylandColor.setGrayscale(true);
    waylandDelegate.refreshStatusMenu();
    // Spelled out instead of calling menu(), because that helper reads the first delegate's menu.
    const QString name = QStringLiteral("menu-wayland");
    render(context, Shot{name,
                         menuQml,
                         {{QStringLiteral("rows"), rowsOf(waylandDelegate.statusMenu())}},
                         300,
                         {},
                         texts(name, {{QStringLiteral("Grayscale (not on this desktop)"), 1},
                                      {QStringLiteral("Input Dorving (not on this desktop)"), 1},
                                      {QStringLiteral("Turn Grayscale Off"), 0}})});
}
