// Onboarding on fake system services and the sign-in page on a scripted web session.

#include "Core/Services/FirebaseBackendService.h"
#include "Core/Services/MacAppleSignIn.h"
#include "Platform/Cloud/SqliteDocumentDatabase.h"
#include "Platform/Cloud/WebAuthenticationSession.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SecureRandom.h"
#include "Platform/Session/SessionFeatures.h"
#include "Screenshots/ScreenshotSupport.h"
#include "Views/OnboardingFakes.h"
#include "Views/SignIn/MacLoginViewModel.h"

#include <QQuickItem>
#include <QTemporaryDir>
#include <algorithm>

using namespace screenshots;

// Takes the onboarding pages and the sign-in page through their states, with a picture and checks
// for each. Onboarding shots set up a rig of fake services, build a presenter over it and advance
// it to the wanted page before QML shows it. Sign-in shots share one scripted web session, and
// each drives a new view model once its page exists. The fakes move on only when told to, by
// settling the rig or completing the web request, so a state such as loading stays still for the
// picture.
DORV_SCREENSHOT_SET(onboarding)
{
    // Onboarding on fake system services.
    const auto onboarding = [&](const QString &name, std::function<void(OnboardingRig &)> setUp, int advances,
                                int settleMs, std::function<void(QQuickItem *)> before,
                                std::function<void(QQuickItem *, const QImage &)> checks,
                                QSize size = QSize(1000, 700)) {
        // Declared before the presenter made from it, so it outlives the presenter and the
        // rendered page.
        OnboardingRig rig;
        // Runs before the presenter exists, so grants, running browsers and the kind of session
        // are in place when it first looks.
        setUp(rig);
        auto presenter = rig.makePresenter();
        rig.settle();
        // The number of steps selects the page: 0 is the welcome page, 1 the features, 2 the
        // permissions and 4 the closing page.
        for (int i = 0; i < advances; ++i)
            presenter->advance();
        Shot shot{name,
                  QStringLiteral("MacOnboardingView { }"),
                  {{QStringLiteral("presenter"), QVariant::fromValue(presenter.get())}},
                  settleMs,
                  [&rig, before](QQuickItem *root) {
                      // Many shots pass an empty function, and calling one throws, so it is tested
                      // first.
                      if (before)
                          before(root);
                      // Settled after the shot's own step, so what that step set off in the fakes
                      // is finished before the picture.
                      rig.settle();
                  },
                  checks,
                  size};
        render(context, shot);
    };

    const QString safari = QStringLiteral("com.apple.Safari");
    // Grants all three permissions. Automation consent is kept for each application, so the
    // browser has to be running and its code set under the same identifier.
    const auto allGranted = [&](OnboardingRig &rig) {
        rig.accessibility.trusted = true;
        rig.notifications.status = OnboardingNotificationAuthorization::authorized;
        rig.workspace.addRunning(safari);
        rig.automation.setCode(safari, AutomationConsent::kGranted);
    };
    // A browser runs but gave no consent. This differs from no browser at all, which leads to the
    // hint tested further down.
    const auto nothingGranted = [&](OnboardingRig &rig) { rig.workspace.addRunning(safari); };
    const auto automationOnly = [&](OnboardingRig &rig) {
        rig.workspace.addRunning(safari);
        rig.automation.setCode(safari, AutomationConsent::kGranted);
    };

    // Waits 6500 ms instead of the 1500 of most pages. Fully transparent texts are not counted, so
    // those that fade in must have appeared by then.
    onboarding(QStringLiteral("onboarding-welcome"), nothingGranted, 0, 6500, {},
               texts(QStringLiteral("welcome"), {{QStringLiteral("Get Started"), 1},
                                                 {QStringLiteral("It only takes a minute to set up"), 1}}));
    onboarding(QStringLiteral("onboarding-features"), nothingGranted, 1, 1500, {},
               both(background(QStringLiteral("features")),
                    texts(QStringLiteral("features"),
                          {{QStringLiteral("BETA"), 1}, {QStringLiteral("(Child"), 1}, {QStringLiteral("Continue"), 1},
                           {QStringLiteral("Dorv Sharing"), 1}, {QStringLiteral("Dorv Input"), 1}})));
    // In a third of a laptop's screen among tiled windows: the pages wrap, nothing is cut.
    onboarding(QStringLiteral("onboarding-features-third"), nothingGranted, 1, 1500, {},
               both(fitsWidth(QStringLiteral("features third")),
                    texts(QStringLiteral("features third"), {{QStringLiteral("Continue"), 1}})),
               thirdOfALaptop);
    onboarding(QStringLiteral("onboarding-permissions-third"), nothingGranted, 2, 1500, {},
               both(fitsWidth(QStringLiteral("permissions third")),
                    texts(QStringLiteral("permissions third"), {{QStringLiteral("Continue anyway"), 1}})),
               thirdOfALaptop);
    // Each of the three permissions offers its own \"Grant\", and the page can still be left
    // through \"Continue anyway\".
    onboarding(QStringLiteral("onboarding-permissions-needs-request"), nothingGranted, 2, 1500, {},
               both(background(QStringLiteral("permissions")),
                    texts(QStringLiteral("permissions needsRequest"),
                          {{QStringLiteral("Grant"), 3}, {QStringLiteral("Continue anyway"), 1},
                           {QStringLiteral("Granted"), 0}})));
    // \"Granted\" is expected three times and \"Grant\" not once, so the count has to compare
    // whole texts; matching parts would find \"Grant\" in each \"Granted\". The button also
    // changes from \"Continue anyway\" to \"Continue\".
    onboarding(QStringLiteral("onboarding-permissions-granted"), allGranted, 2, 1500, {},
               texts(QStringLiteral("permissions granted"),
                     {{QStringLiteral("Granted"), 3}, {QStringLiteral("Continue"), 1}, {QStringLiteral("Grant"), 0}}));
    // No browser is running in this rig, so asking for automation has to end in the hint. The
    // three \"Grant\" buttons stay, since nothing was granted.
    onboarding(
        QStringLiteral("onboarding-permissions-browser-hint"), [](OnboardingRig &) {}, 2, 1500,
        [](QQuickItem *root) {
            // The action is invoked on the page's state object directly, so the shot does not
            // depend on where the button lies.
            auto *state = root->findChild<QObject *>(QStringLiteral("permissionsPageState"));
            // A failed check is counted and the program goes on, so the pointer still has to be
            // tested before it is used.
            check(state, QStringLiteral("browser hint: page state found"));
            if (state)
                QMetaObject::invokeMethod(state, "automationAction");
        },
        texts(QStringLiteral("browser hint"),
              {{QStringLiteral("No supported browser is installed here: install Chromium or Firefox ESR and add "
                        "Dorv's extension, then click Grant again."),
                1},
               {QStringLiteral("Grant"), 3}}));
    // With automation as the sole grant, the closing page lists one ready feature and leaves out
    // the row for session alerts.
    onboarding(QStringLiteral("onboarding-complete-one-row"), automationOnly, 4, 2000, {},
               both(background(QStringLiteral("complete")),
                    texts(QStringLiteral("complete one row"),
                          {{QStringLiteral("Website dorving ready in your browser"), 1},
                           {QStringLiteral("Session alerts enabled"), 0},
                           {QStringLiteral("You're all set!"), 1},
                           {QStringLiteral("Start using dorv"), 1}})));
    onboarding(QStringLiteral("onboarding-complete-no-rows"), nothingGranted, 4, 2000, {},
               texts(QStringLiteral("complete no rows"),
                     {{QStringLiteral("Website dorving ready in your browser"), 0}, {QStringLiteral("Start using dorv"), 1}}));

    // A wlroots desktop (layer surfaces, a window list, gamma tables): the break screen works, the
    // masks, grayscale and the input lock do not, and every page says so.
    SessionDescription sway = SessionDescription::ofKind(SessionDescription::Kind::wayland);
    // The session is described by hand, so these shots give the same result whatever desktop runs
    // the program.
    sway.hasXWayland = true;
    sway.protocols = {WaylandProtocol::gammaControl, WaylandProtocol::foreignToplevel, WaylandProtocol::layerShell};
    // Everything is granted first, so whatever the pages still report as missing comes from the
    // session and not from a permission.
    const auto onSway = [&](OnboardingRig &rig) {
        allGranted(rig);
        rig.session = sway;
    };
    const auto scrollToEnd = [](QQuickItem *root) {
        // Runs the real event loop briefly so the page is laid out; before that its content height
        // may not be final and the end would be missed.
        settle(100);
        // The class is matched by name because its C++ header is not part of Qt's public
        // interface. The offset is kept at 0 or more: content 500 high in a view 700 high would
        // otherwise give -200.
        for (QQuickItem *item : root->findChildren<QQuickItem *>()) {
            if (item->inherits("QQuickFlickable") && item->isVisible())
                item->setProperty("contentY",
                                  std::max<qreal>(0, item->property("contentHeight").toReal() - item->height()));
        }
    };
    // The expected sentences come from sessionLimitation for the same session, so a change of
    // wording there does not break the check.
    onboarding(QStringLiteral("onboarding-sway-features"), onSway, 1, 1500, scrollToEnd,
               texts(QStringLiteral("sway features"), {{sessionLimitation(sway, SessionFeature::grayscale), 1},
                                                       {sessionLimitation(sway, SessionFeature::inputLock), 1},
                                                       {sessionLimitation(sway, SessionFeature::screenShareMasks), 1},
                                                       {sessionLimitation(sway, SessionFeature::breakOverlay), 0}}));
    // Two of the three permissions count as granted. The third is shown as not available although
    // its grant is set, because this session cannot lock input.
    onboarding(QStringLiteral("onboarding-sway-permissions"), onSway, 2, 1500, {},
               texts(QStringLiteral("sway permissions"), {{QStringLiteral("Granted"), 2},
                                                          {QStringLiteral("Not available"), 1},
                                                          {sessionLimitation(sway, SessionFeature::inputLock), 1}}));
    // Sharing is limited only in part here, so its own sentence about masking must appear in place
    // of the general one saying it does not work.
    onboarding(
        QStringLiteral("onboarding-sway-complete"), onSway, 4, 2000, {},
        texts(QStringLiteral("sway complete"), {{QStringLiteral("Session alerts enabled"), 1},
                                                {QStringLiteral("Dorv Input ready"), 0},
                                                {QStringLiteral("Dorv Sharing does not work on this desktop"), 0},
                                                {QStringLiteral("Dorv Sharing sees when your screen is shared but "
                                                                "cannot mask apps on this desktop"),
                                                 1},
                                                {QStringLiteral("Dorv Color does not work on this desktop"), 1},
                                                {QStringLiteral("Dorv Input does not work on this desktop"), 1}}));
}

DORV_SCREENSHOT_SET(signIn)
{
    // The sign-in page on a scripted web session.
    {
        QTemporaryDir dir;
        SimulatedClock clock;
        SimulatedMainLoop loop(&clock);
        SqliteDocumentDatabase db(dir.filePath(QStringLiteral("clouddb.sqlite")));
        SimulatedAuthClient auth;
        FirebaseBackendService backend(auth, db, loop, clock);
        MemoryPreferences preferences;
        NotificationCenter notifications;
        SimulatedWebAuthenticationSession web;
        MacAppleSignIn signIn(web, SystemSecureRandom::shared());
        // `drive` runs as the shot's `before`, so the page is already bound to the model when its
        // state changes.
        const auto page = [&](const QString &name, std::function<void(MacLoginViewModel &)> drive,
                              std::function<void(QQuickItem *, const QImage &)> checks) {
            // A new model for each page, so a loading state or an error from the previous shot is
            // not carried over.
            MacLoginViewModel model({signIn, backend, preferences, clock, notifications});
            Shot shot{name, QStringLiteral("MacLoginView { }"),
                      {{QStringLiteral("model"), QVariant::fromValue(&model)}}, 1500,
                      [&model, drive](QQuickItem *) { drive(model); }, checks};
            render(context, shot);
            // The loading shot leaves its request open. It is cancelled while the model still
            // exists, so the answer cannot reach a destroyed one and the next page finds the
            // shared session free.
            if (web.hasPending())
                web.completeWithError(WebAuthenticationError::cancelled());
        };
        page(QStringLiteral("sign-in-idle"), [](MacLoginViewModel &) {},
             both(background(QStringLiteral("sign-in idle")),
                  texts(QStringLiteral("sign-in idle"), {{QStringLiteral("Save your setup"), 1},
                                                         {QStringLiteral("Sign in with Apple"), 1},
                                                         {QStringLiteral("Everything comes back if you reinstall"), 1}})));
        page(QStringLiteral("sign-in-loading"), [](MacLoginViewModel &model) { model.signInWithApple(); },
             [](QQuickItem *root, const QImage &) {
                 // Reads the model back through the page's property, which also shows that the
                 // page received it.
                 check(root->property("model").value<MacLoginViewModel *>()->isLoading(),
                       QStringLiteral("sign-in loading: loading"));
             });
        page(
            QStringLiteral("sign-in-failed"),
            [&web](MacLoginViewModel &model) {
                // The request has to be open before it can be completed, so the order of these two
                // calls matters. The callback's state is not the one this sign-in gave out, which
                // leads to the mismatch message.
                model.signInWithApple();
                web.completeWithUrl(QUrl(QStringLiteral("dorvauth://callback#state=forged&id_token=x")));
            },
            texts(QStringLiteral("sign-in failed"), {{QStringLiteral("Sign in failed: state mismatch"), 1}}));
    }

    // The provider's sheet over a page that puts it in a 560-wide column: the whole window dims.
    render(context,
           Shot{QStringLiteral("sign-in-provider-sheet"),
                QStringLiteral("Rectangle { color: \"#0c0a08\"\n"
                               "  Rectangle { x: 220; width: 560; height: 700; color: \"#302a26\"\n"
                               "    LocalSignInSheet { anchors.fill: parent\n"
                               "      session: QtObject { property bool pending: true\n"
                               "        function cancel() {} function continueSignIn() {} } } } }"),
                {},
                1000,
                {},
                [](QQuickItem *, const QImage &image) {
                    // The corners outside the column are dimmed too.
                    for (const QPoint corner : {QPoint(10, 10), QPoint(990, 690)})
                        check(nearColor(image.pixel(corner), 5, 4, 4, 6),
                              QStringLiteral("provider sheet: dimmed at %1,%2").arg(corner.x()).arg(corner.y()));
                    // The middle of the shot lies in the column, which spans 220 to 780, and must
                    // not have the dimmed colour. Without this a window that is dark all over
                    // would pass the corner checks.
                    check(!nearColor(image.pixel(500, 350), 5, 4, 4, 6), QStringLiteral("provider sheet: its panel"));
                }});

}
