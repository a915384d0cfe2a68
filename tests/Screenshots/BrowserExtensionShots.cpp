// The Linux browsers found and their extension: onboarding's permissions page, the home screen's
// and the sharing screen's banners, and the how-to sheet for each family, on fixture browsers.

#include "Core/Managers/DorvSharing/DorvSharingManager.h"
#include "Core/Managers/Support/DorvSharingFakes.h"
#include "Screenshots/ScreenshotSupport.h"
#include "Views/DorvSharing/DorvSharingSettingsViewModel.h"
#include "Views/Home/HomeRig.h"
#include "Views/Kit/BrowserExtensionGuide.h"
#include "Views/OnboardingFakes.h"

#include <QLocale>
#include <QQuickItem>
#include <QQuickWindow>

using namespace screenshots;

namespace {

// Chromium and Firefox ESR installed, Brave installed with its extension connected; Dorv
// installed, or run from a build.
void useFixtureBrowsers(bool fromBuildTree = false)
{
    BrowserExtensionGuide::Sources sources;
    // org.gnome.Nautilus is installed but is no browser, so the guide has something to pass over.
    // The sentences expected below name only the other three.
    sources.installedIds = [] {
        return QStringList{QStringLiteral("org.gnome.Nautilus"), QStringLiteral("chromium"),
                           QStringLiteral("brave-browser"), QStringLiteral("firefox-esr")};
    };
    sources.connectedIds = [] { return QStringList{QStringLiteral("brave-browser")}; };
    // Reports success without opening anything, so no real browser starts while the pictures are
    // taken.
    sources.openURL = [](const QUrl &) { return true; };
    // The how-to shots compare these two paths with the field in the sheet: Chromium is given the
    // folder, Firefox the single package file.
    sources.chromiumFolder = QStringLiteral("/usr/share/dorv/browser-extension");
    sources.firefoxFile = QStringLiteral("/usr/share/dorv/browser-extension/dorv.xpi");
    // The two versions appear in different places: 0.1.0 in the package name of the install
    // command, 1.0.0 on the extension's card in Chromium. Different numbers make a mix-up visible.
    sources.version = QStringLiteral("0.1.0");
    sources.extensionVersion = QStringLiteral("1.0.0");
    sources.fromBuildTree = fromBuildTree;
    // The sources belong to the whole program, not to one rig, so they stay in force for each
    // later shot until the next call replaces them.
    BrowserExtensionGuide::setProgramSources(std::move(sources));
}

// Clicks the how-to button of one browser's row.
std::function<void(QQuickItem *)> openHowTo(const QString &buttonName)
{
    // The name is captured by value because the returned function runs later, during rendering,
    // when the caller's string may be gone.
    return [buttonName](QQuickItem *root) {
        QQuickItem *button = findItem(root, buttonName);
        check(button != nullptr, buttonName + QStringLiteral(" found"));
        // A failed check does not leave the function, so the pointer is tested again. Invoking
        // "clicked" by name needs no mouse position, so the button may lie outside the visible
        // part of the page.
        if (button)
            QMetaObject::invokeMethod(button, "clicked");
    };
}

// Each number says how often the text must be found, and 0 that it must be absent. Of the three
// fixture browsers Brave is connected, which gives one "Extension connected", while Chromium and
// Firefox ESR give two "Extension not added" and two "How to Add". Shots that need more texts
// append them to a copy.
const QList<std::pair<QString, int>> rowTexts = {{QStringLiteral("Chromium"), 1},
                                                 {QStringLiteral("Brave"), 1},
                                                 {QStringLiteral("Firefox ESR"), 1},
                                                 {QStringLiteral("Extension connected"), 1},
                                                 {QStringLiteral("Extension not added"), 2},
                                                 {QStringLiteral("How to Add"), 2},
                                                 {QStringLiteral("Safari"), 0},
                                                 {QStringLiteral("Arc"), 0}};

// The sheet lies in the window's overlay, outside the page's own items. Its path and command
// are selectable fields, checked by their text; an installed program shows no command.
Checks inWindow(Checks checks, QString path = {}, QString command = {})
{
    // Wraps the given checks so that they search from the window's content item, which also holds
    // the overlay. The strings are captured by value because the checks run after this function
    // has returned.
    return [checks, path, command](QQuickItem *root, const QImage &image) {
        // An item that is not in a window is searched itself.
        QQuickItem *window = root->window() ? root->window()->contentItem() : root;
        checks(window, image);
        // Without an expected path only the wrapped checks apply.
        if (path.isEmpty())
            return;
        // A missing or hidden field reads as an empty string. That is how the default empty
        // command passes: the sheet must then have no visible command, and a command that appears
        // by mistake fails the comparison.
        const auto fieldText = [window](const char *name) {
            QQuickItem *field = findItem(window, QString::fromLatin1(name));
            return field && field->isVisible() ? field->property("text").toString() : QString();
        };
        check(fieldText("browserExtensionHowTo.path") == path, QStringLiteral("how-to path ") + path);
        check(fieldText("browserExtensionHowTo.command") == command, QStringLiteral("how-to command ") + command);
    };
}

} // namespace

DORV_SCREENSHOT_SET(browserExtensions)
{
    // The expected texts are English, so the locale is fixed and the machine's own setting cannot
    // change them.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    useFixtureBrowsers();

    // Takes one onboarding picture on a rig and presenter of its own, so no shot inherits the page
    // or state of another. "before" runs on the loaded page ahead of the checks, and "page" is the
    // number of steps from the first page.
    const auto onboardingShot = [&](const QString &name, std::function<void(QQuickItem *)> before, Checks checks,
                                    int page = 2) {
        OnboardingRig rig;
        rig.workspace.addRunning(QStringLiteral("brave-browser"));
        auto presenter = rig.makePresenter();
        rig.settle();
        // Each call moves one page on. The default of 2 reaches the permissions page, and 1 stops
        // at the features page.
        for (int step = 0; step < page; ++step)
            presenter->advance();
        // The shot holds a bare pointer to the presenter and a reference to the rig. Both are
        // locals of this lambda, so they must stay alive until render returns.
        render(context, Shot{name,
                             QStringLiteral("MacOnboardingView { }"),
                             {{QStringLiteral("presenter"), QVariant::fromValue(presenter.get())}},
                             1500,
                             [&rig, before](QQuickItem *root) {
                                 // Pending work is finished first, so that a click meets the rows
                                 // as they will be shown. Most shots have nothing to click, and
                                 // calling an empty function would throw.
                                 rig.settle();
                                 if (before)
                                     before(root);
                             },
                             checks});
    };
    // The sentence names only the browsers that lack the extension; Brave is connected and must
    // not be in it.
    onboardingShot(QStringLiteral("browser-extensions-onboarding"), {},
                   texts(QStringLiteral("onboarding browsers"),
                         QList<std::pair<QString, int>>(rowTexts) +
                             QList<std::pair<QString, int>>{
                                 {QStringLiteral("Add Dorv's extension to Chromium and Firefox ESR so Dorv can send "
                                                 "tabs on dorved sites to the block page."),
                                  1}}));
    // The features page names all three installed browsers, connected or not, so Brave is in the
    // sentence here.
    onboardingShot(QStringLiteral("browser-extensions-onboarding-features"), {},
                   texts(QStringLiteral("onboarding features"),
                         {{QStringLiteral("Dorv distracting sites in Chromium, Brave and Firefox ESR — enforced at "
                                          "the system level."),
                           1},
                          {QStringLiteral("Safari"), 0}}),
                   1);
    // "Grant" with Brave connected and Chromium and Firefox ESR without the extension.
    onboardingShot(QStringLiteral("browser-extensions-onboarding-grant-hint"),
                   [](QQuickItem *root) {
                       // "Grant" stands three times on this page, so the action is invoked on the
                       // page's state object instead of on a button found by its text.
                       auto *state = root->findChild<QObject *>(QStringLiteral("permissionsPageState"));
                       check(state, QStringLiteral("grant hint: page state found"));
                       if (state)
                           QMetaObject::invokeMethod(state, "automationAction");
                   },
                   texts(QStringLiteral("onboarding grant hint"),
                         QList<std::pair<QString, int>>(rowTexts) +
                             QList<std::pair<QString, int>>{
                                 {QStringLiteral("Add Dorv's extension to Chromium and Firefox ESR with How to Add "
                                                 "below, then click Grant again."),
                                  1},
                                 {QStringLiteral("Grant"), 3}}));
    {
        // The row and the list beneath read the same running browsers: Brave runs with the
        // extension, Chromium runs without it, Firefox ESR is not open.
        BrowserExtensionGuide::Sources running;
        // Replaces the fixture sources for this block. They had no runningIds; here the set of
        // running browsers is part of what the rows must show.
        running.installedIds = [] {
            return QStringList{QStringLiteral("chromium"), QStringLiteral("brave-browser"), QStringLiteral("firefox-esr")};
        };
        running.connectedIds = [] { return QStringList{QStringLiteral("brave-browser")}; };
        running.runningIds = [] { return QStringList{QStringLiteral("chromium"), QStringLiteral("brave-browser")}; };
        BrowserExtensionGuide::setProgramSources(std::move(running));
        OnboardingRig rig;
        // The rig's workspace is given the same two browsers as runningIds. If they disagreed, the
        // permission row and the list beneath it would describe different situations.
        rig.workspace.addRunning(QStringLiteral("chromium"));
        rig.workspace.addRunning(QStringLiteral("brave-browser"));
        // Brave's automation consent is stored as granted, yet "Granted" is expected nowhere: the
        // state of the extension has to be shown instead.
        rig.automation.setCode(QStringLiteral("brave-browser"), AutomationConsent::kGranted);
        auto presenter = rig.makePresenter();
        rig.settle();
        presenter->advance();
        presenter->advance();
        // The three browsers give one row of each kind: Brave connected, Chromium not added,
        // Firefox ESR not open. The sentence names Chromium alone, because a browser that is not
        // running is not asked for.
        render(context, Shot{QStringLiteral("browser-extensions-onboarding-running"),
                             QStringLiteral("MacOnboardingView { }"),
                             {{QStringLiteral("presenter"), QVariant::fromValue(presenter.get())}},
                             1500,
                             [&rig](QQuickItem *) { rig.settle(); },
                             texts(QStringLiteral("onboarding running browsers"),
                                   {{QStringLiteral("Extension connected"), 1},
                                    {QStringLiteral("Extension not added"), 1},
                                    {QStringLiteral("Not open"), 1},
                                    {QStringLiteral("Granted"), 0},
                                    {QStringLiteral("Add Dorv's extension to Chromium so Dorv can send tabs on dorved "
                                                    "sites to the block page."),
                                     1}})});
        // Puts the fixture browsers back; the following shots would otherwise see the sources of
        // this block.
        useFixtureBrowsers();
    }
    // The button's name ends in the browser's id from installedIds. Only a path is passed to
    // inWindow, so the sheet must show the folder and no install command.
    onboardingShot(QStringLiteral("browser-extensions-howto-chromium"),
                   openHowTo(QStringLiteral("permissions.browserExtensions.howTo.chromium")),
                   inWindow(texts(QStringLiteral("chromium how-to"),
                         {{QStringLiteral("Add Dorv's Extension to Chromium"), 1},
                          {QStringLiteral("Open chrome://extensions in Chromium."), 1},
                          {QStringLiteral("Turn on Developer mode."), 1},
                          {QStringLiteral("Click \u201CLoad unpacked\u201D, press Ctrl+L in the folder dialog, paste the extension "
                                          "folder's path shown below, then click \u201COpen\u201D (some desktops call it \u201CSelect\u201D). "
                                          "Enter there closes the dialog without adding it."),
                           1},
                          {QStringLiteral("Done right, chrome://extensions shows a \u201CDorv 1.0.0\u201D card "
                                          "with the ID fmpklippfflbbmjjcnicgbmcdbpbcpfa, and Dorv shows Chromium "
                                          "with \u201CExtension connected\u201D."),
                           1},
                          {QStringLiteral("Show in Files"), 1},
                          {QStringLiteral("Done"), 1}}),
                            QStringLiteral("/usr/share/dorv/browser-extension")));
    // The same sheet in a window 400 wide.
    {
        // The rig is built by hand because onboardingShot ends in the ordinary render, while this
        // picture needs the narrow one. The steps are the same: settle, then two pages on to the
        // permissions page.
        OnboardingRig rig;
        rig.workspace.addRunning(QStringLiteral("brave-browser"));
        auto presenter = rig.makePresenter();
        rig.settle();
        for (int step = 0; step < 2; ++step)
            presenter->advance();
        renderSheetAtFourHundred(
            context, Shot{QStringLiteral("browser-extensions-howto-chromium"),
                          QStringLiteral("MacOnboardingView { }"),
                          {{QStringLiteral("presenter"), QVariant::fromValue(presenter.get())}},
                          1500,
                          [&rig](QQuickItem *root) {
                              rig.settle();
                              // openHowTo returns a function, which is called at once on the page.
                              // The rig has to settle before that, so that the button's row
                              // exists.
                              openHowTo(QStringLiteral("permissions.browserExtensions.howTo.chromium"))(root);
                          },
                          {}});
    }
    // Run from a build: the package can be built and installed too.
    useFixtureBrowsers(true);
    // Now the command is expected beside the path. The 0.1.0 in the package name is the version
    // set in the fixture sources.
    onboardingShot(QStringLiteral("browser-extensions-howto-chromium-build"),
                   openHowTo(QStringLiteral("permissions.browserExtensions.howTo.chromium")),
                   inWindow(texts(QStringLiteral("chromium how-to from a build"),
                                  {{QStringLiteral("Add Dorv's Extension to Chromium"), 1}, {QStringLiteral("Done"), 1}}),
                            QStringLiteral("/usr/share/dorv/browser-extension"),
                            QStringLiteral("sudo apt install ./build-package/dorv_0.1.0_amd64.deb")));
    // Back to an installed program, so the Firefox sheet must again hide the command field.
    useFixtureBrowsers();
    // The path is the extension's package file here, not its folder, since Firefox is told to
    // choose a file.
    onboardingShot(QStringLiteral("browser-extensions-howto-firefox"),
                   openHowTo(QStringLiteral("permissions.browserExtensions.howTo.firefox-esr")),
                   inWindow(texts(QStringLiteral("firefox how-to"),
                         {{QStringLiteral("Add Dorv's Extension to Firefox ESR"), 1},
                          {QStringLiteral("Open about:config in Firefox ESR and accept the warning."), 1},
                          {QStringLiteral("Search for xpinstall.signatures.required and set it to false with its "
                                          "toggle button."),
                           1},
                          {QStringLiteral("Choose the dorv.xpi file shown below, then click \u201CAdd\u201D."), 1},
                          {QStringLiteral("Done right, about:addons lists \u201CDorv\u201D under Extensions, and "
                                          "Dorv shows Firefox ESR with \u201CExtension connected\u201D."),
                           1},
                          {QStringLiteral("Done"), 1}}),
                            QStringLiteral("/usr/share/dorv/browser-extension/dorv.xpi")));

    {
        // The banner warns about redirected tabs and website usage limits, so the schedule has
        // both a dorved website and a limit of 10 minutes.
        HomeRig rig;
        ScheduledSession session = homeSchedule(QStringLiteral("Social limit"), TriggerType::limit);
        session.usageLimitMinutes = 10;
        // A fixed time in UTC, so the schedule does not depend on the day of the run or the
        // machine's time zone.
        session.startTime = QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc());
        session.macDorvedWebsites = QStringList{QStringLiteral("news.example")};
        // Stored before the model is made, so the home screen has the schedule from the start.
        rig.store.saveSession(session, false);
        auto model = rig.makeModel();
        render(context, Shot{QStringLiteral("browser-extensions-home-banner"),
                             QStringLiteral("MacHomeView { }"),
                             {{QStringLiteral("model"), QVariant::fromValue(model.get())}},
                             1500,
                             [&rig](QQuickItem *) { rig.settle(); },
                             texts(QStringLiteral("home banner"),
                                   QList<std::pair<QString, int>>(rowTexts) +
                                       QList<std::pair<QString, int>>{
                                           {QStringLiteral("Dorv's Extension Needed"), 1},
                                           {QStringLiteral("Dorv's extension isn't added to Chromium and Firefox ESR. "
                                                           "Open tabs on dorved sites won't be redirected and website "
                                                           "usage limits can't count time there."),
                                            1},
                                           {QStringLiteral("Recheck"), 1}})});
    }
    {
        // The order of the locals matters: the manager is built on the fakes, and the page keeps
        // pointers to both. Locals are destroyed in reverse, so the page goes first and the fakes
        // last.
        DorvSharingFakes fakes;
        DorvSharingManager manager{fakes.services()};
        DorvSharingSettingsViewModel::Services s;
        s.manager = &manager;
        s.permissions = &fakes.permissions;
        s.accessibility = &fakes.accessibility;
        s.workspace = &fakes.workspace;
        // No application has an icon, so the picture does not depend on the icons installed on the
        // machine.
        s.iconFor = [](const QString &) -> std::optional<QString> { return std::nullopt; };
        s.preflightScreenCapture = [] { return true; };
        // Screen recording and accessibility are both granted, so the missing extension is the one
        // obstacle left for the page to report.
        fakes.permissions.setScreenRecordingGranted(true);
        fakes.trust.setTrusted(true);
        // The trust was changed on the fake beneath it, so the accessibility object has to read it
        // again before the page is built.
        fakes.accessibility.refresh();
        // This one website and no application give the "0 apps, 1 website" expected below, and
        // give the banner a reason to speak of website masking.
        manager.addMaskedWebsite(MaskedWebsite::make(QStringLiteral("example.org")));
        DorvSharingSettingsViewModel page(s);
        render(context, Shot{QStringLiteral("browser-extensions-sharing-banner"),
                             QStringLiteral("DorvSharingSettingsView { }"),
                             {{QStringLiteral("model"), QVariant::fromValue(&page)}},
                             800,
                             {},
                             texts(QStringLiteral("sharing banner"),
                                   QList<std::pair<QString, int>>(rowTexts) +
                                       QList<std::pair<QString, int>>{
                                           {QStringLiteral("Dorv's Extension Needed"), 1},
                                           {QStringLiteral("Browser Automation Denied"), 0},
                                           {QStringLiteral("0 apps, 1 website"), 1},
                                           {QStringLiteral("Website masking can't read the active tab in Chromium and "
                                                           "Firefox ESR. Add Dorv's extension to each to mask "
                                                           "websites there."),
                                            1}})});
    }

    // Clears the program-wide sources, so that no later set of pictures sees the fixture browsers.
    BrowserExtensionGuide::setProgramSources({});
}
