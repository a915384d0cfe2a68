// The Settings tab, the settings window's tabs, the block-page editor, the issue-report window and
// the log viewer, on simulated services and a fixed clock.

#include "Core/Managers/DorvScreen/DorvScreenManager.h"
#include "Core/Managers/Sessions/MacDorvingManager.h"
#include "Core/Managers/Sessions/StrictModeManager.h"
#include "Core/Managers/Shell/SentryManager.h"
#include "Core/Managers/Support/EngineTestSupport.h"
#include "Core/Managers/Sync/CustomizationManager.h"
#include "Core/Models/AppState.h"
#include "Core/Services/DorvLogger.h"
#include "Core/Services/FirebaseBackendService.h"
#include "Platform/Cloud/AuthClient.h"
#include "Platform/Cloud/CrashReporter.h"
#include "Platform/Cloud/SqliteDocumentDatabase.h"
#include "Platform/Desktop/Alerts.h"
#include "Platform/Desktop/FilePanels.h"
#include "Platform/Desktop/LoginItem.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Desktop/Pasteboard.h"
#include "Platform/Desktop/SecurityScopedAccess.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/System/LaunchAgents.h"
#include "Platform/System/SystemInfo.h"
#include "Screenshots/ScreenshotSupport.h"
#include "Views/Settings/MacCustomizationView.h"
#include "Views/Settings/SettingsPages.h"
#include "Views/Support/FeedbackReportView.h"
#include "Views/Support/LogViewerView.h"

#include <QLinearGradient>
#include <QPainter>
#include <QQuickItem>
#include <QTemporaryDir>
#include <tuple>

using namespace screenshots;

namespace {

// Renders the settings screens into pictures and checks their texts, scrolling and some pixels.
// The rigs hold simulated services as members; a screenshot set builds a rig, brings it into the
// wanted state, makes view models over it and hands these to QML as properties. Models and QML
// keep pointers into the rig, so the rig is declared before them and must last until the render
// call returns. Work posted to a rig's simulated loop runs when the rig is settled, not while Qt's
// event loop runs, so the `before` steps decide how far a screen has got. Dates and times start
// from the UTC values made here, so the pictures do not depend on the day or the machine's zone.
QDateTime fixedTime(int h, int m, int s, int ms = 0)
{
    return QDateTime(QDate(2026, 3, 2), QTime(h, m, s, ms), QTimeZone::utc());
}

// A landscape picture: an evening gradient with a sun.
QString writePicture(const QString &path)
{
    // A new QImage has undefined pixels; the gradient below covers the whole rectangle, so none of
    // them reach the file.
    QImage image(640, 400, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 400);
    sky.setColorAt(0, QColor(40, 90, 160));
    sky.setColorAt(1, QColor(240, 170, 90));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(255, 220, 120));
    painter.setPen(Qt::NoPen);
    // Centre and radii: the sun spans 400 to 520 across and 190 to 310 down, so it ends 10 pixels
    // above the ground, which starts at 320.
    painter.drawEllipse(QPointF(460, 250), 60, 60);
    painter.fillRect(QRect(0, 320, 640, 80), QColor(30, 60, 40));
    // Painting is finished before the image is written, so the file holds every shape.
    painter.end();
    image.save(path, "PNG");
    return path;
}

// Hands the path back, as writePicture does, so a call can stand directly in a list of chosen
// files.
QString writeSolid(const QString &path, QColor color)
{
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(color);
    image.save(path, "PNG");
    return path;
}

// The services behind the settings pages: an engine on an in-memory store, strict mode, a
// login item, the signed-in state and the eye-break manager.
struct SettingsRig {
    // Members are destroyed in reverse order, so the folder goes last, after the services that
    // were given paths in it.
    QTemporaryDir dir;
    SimulatedClock clock{fixedTime(9, 41, 0)};
    // Takes the address of the clock above, so the two must stay in this order.
    SimulatedMainLoop loop{&clock};
    // Holds the engine's website rule jobs until settle() runs them on the calling thread.
    ManualSerialQueue rules{QStringLiteral("rules")};
    NotificationCenter notifications;
    SimulatedAlerts alerts;
    SimulatedWorkspace workspace;
    enginetest::MemorySessionStore store;
    // Shared with each website blocker the engine makes, so rules that a set marks as present here
    // are the ones those blockers work on.
    std::shared_ptr<enginetest::SimulatedFirewall> firewall = std::make_shared<enginetest::SimulatedFirewall>();
    // Built in the constructor, since it needs the addresses of the members above. It stands after
    // them, so it is gone before they are.
    std::unique_ptr<MacDorvingManager> engine;
    MemoryPreferences preferences;
    SimulatedLaunchd launchd;
    std::unique_ptr<ProcessLaunchAgents> agents;
    // Keeps plain pointers to the agents and the engine and therefore comes after both; moving it
    // up would leave it pointing at destroyed objects on the way out.
    std::unique_ptr<StrictModeManager> strict;
    SimulatedLoginItem loginItem{LoginItem::Status::enabled};
    SimulatedAuthClient auth;
    AppState appState{preferences, auth, loop};
    DorvScreenManager screen{preferences, loop};

    SettingsRig()
    {
        MacDorvingManager::Services s;
        s.clock = &clock;
        s.mainLoop = &loop;
        s.store = &store;
        // The blocker's state is not kept in the rig, so a set cannot change it later, unlike the
        // firewall.
        s.appDorver = std::make_unique<enginetest::SimulatedAppBlocker>(std::make_shared<enginetest::AppBlockerState>());
        // The capture copies the shared pointer and not `this`. Each call makes a new blocker over
        // the same firewall.
        s.makeWebsiteDorver = [firewall = firewall] {
            return std::make_shared<enginetest::SimulatedWebsiteBlocker>(firewall);
        };
        s.websiteRulesQueue = &rules;
        s.notifications = &notifications;
        s.alerts = &alerts;
        s.workspace = &workspace;
        // The services are moved into the engine, so `s` must not be used after this line.
        engine = std::make_unique<MacDorvingManager>(std::move(s));
        // The library folder lies in the temporary directory, so the agents are not pointed at the
        // user's real one.
        agents = std::make_unique<ProcessLaunchAgents>(launchd, dir.filePath(QStringLiteral("Library")),
                                                       QStringLiteral("/opt/dorv/bin/dorv"));
        strict = std::make_unique<StrictModeManager>(
            StrictModeManager::Services{&preferences, agents.get(), engine.get(), &clock, &alerts});
        // Runs what building the services has queued, so a set starts from a quiet state before it
        // changes anything.
        settle();
    }

    // Runs the simulated loop and the rules queue until both are idle. Inside the rig this name
    // hides the free settle(int), which runs the real event loop instead.
    void settle()
    {
        // A job of one queue may post to the other, so both are run in each round, and a round in
        // which neither ran anything ends the loop. The sum is used because `||` would skip the
        // second queue whenever the first had work. If 2 jobs run in the first round, 1 in the
        // second and 0 in the third, it stops after three. The limit of 100 rounds ends it even if
        // jobs keep posting new ones.
        for (int i = 0; i < 100 && loop.runPending() + rules.runAll() > 0; ++i) {
        }
    }

    void signIn()
    {
        UserModel user;
        // The settings tab shows the first eight characters followed by dots, so the check in
        // settingsTab expects \"9f3c2a71...\"; change both together.
        user.id = QStringLiteral("9f3c2a71-5be0-4d8e-a1f2-7c0d4e6b9a10");
        user.name = QStringLiteral("Ada Lovelace");
        user.email = QStringLiteral("ada@example.com");
        appState.saveCurrentUser(user);
    }

    // The bundle is filled with pointers into this rig and owns nothing, so a model built from it
    // must not outlive the rig.
    SettingsServices services()
    {
        return SettingsServices::forEngine(*engine, &loginItem, strict.get(), &loop, &preferences);
    }
};

// The block-page editor over a real look store and media folder.
struct EditorRig {
    QTemporaryDir dir;
    SimulatedClock clock{fixedTime(9, 41, 0)};
    SimulatedMainLoop loop{&clock};
    SimulatedAuthClient auth;
    // A database file in the rig's own folder, so a look saved in one shot cannot turn up in
    // another.
    SqliteDocumentDatabase database{dir.filePath(QStringLiteral("cloud.sqlite"))};
    FirebaseBackendService backend{auth, database, loop, clock};
    NotificationCenter notifications;
    MemoryPreferences preferences;
    // A second, separate store: the customization manager gets both, the view only `preferences`.
    MemoryPreferences suite;
    // Built from the backend, clock, stores and notifications above, so it has to stay below them.
    CustomizationManager customization{preferences, &suite, QStringLiteral("group.shots"), backend, clock,
                                       notifications};
    SimulatedAppPaths paths{dir.filePath(QStringLiteral("Support"))};
    SimulatedFilePanels panels;

    // The caller owns the view, which points into this rig. Declare it after the rig so that it is
    // destroyed first.
    std::unique_ptr<MacCustomizationView> makeView()
    {
        return std::make_unique<MacCustomizationView>(
            MacCustomizationView::Services{&customization, &paths, &preferences, &panels});
    }
};

// The report form over a recording crash reporter.
struct ReportRig {
    QTemporaryDir dir;
    SimulatedClock clock{fixedTime(9, 41, 0)};
    SimulatedMainLoop loop{&clock};
    SimulatedFilePanels panels;
    SimulatedSecurityScopedAccess access;
    SimulatedAppPaths paths{dir.filePath(QStringLiteral("Support"))};
    SimulatedSystemInfo system;
    RecordingCrashReporter reporter;
    SentryManager sentry{reporter, paths, system, [] { return QString(); }};
    // Stands last because it is given the addresses of the members above; it is built once they
    // exist and destroyed before them.
    FeedbackReportView form{{&sentry, &panels, &access, &loop}};
};

// The parameter type turns a pointer to any model class into a QObject pointer, so the variant
// holds that type whichever view reads its `model` property.
QVariantMap modelProperty(QObject *model)
{
    return {{QStringLiteral("model"), QVariant::fromValue(model)}};
}

} // namespace

// Shows the tab in two opposite states, so that the rows which depend on firewall rules or a user
// are checked both when present and when absent.
DORV_SCREENSHOT_SET(settingsTab)
{
    // Each call works on a rig of its own, so nothing set for one shot is left over in the next.
    const auto tab = [&](const QString &name, bool rules, bool user, QList<std::pair<QString, int>> expected) {
        SettingsRig rig;
        // Rules and user are set before the model is built, so it starts from the state under test
        // and need not notice a change.
        if (rules)
            rig.firewall->setRulesPresent({QStringLiteral("news.example")});
        if (user)
            rig.signIn();
        // The version is passed in as a fixed value, so the expected text does not depend on the
        // build.
        MacSettingsView model(rig.services(), rig.appState, [] { return std::nullopt; },
                              {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.4.1")}});
        // The wait of 800 ms runs Qt's event loop, which does not turn the simulated one, so
        // `before` settles the rig once the page exists. The same shot is rendered again at the
        // narrowest size, with the rig still alive.
        renderWithNarrowest(context, Shot{name, QStringLiteral("MacSettingsView { }"), modelProperty(&model), 800,
                                          [&rig](QQuickItem *) { rig.settle(); },
                                          both(background(name), texts(name, expected)), QSize(1000, 700)});
    };
    tab(QStringLiteral("settings-tab-rules-user"), true, true,
        {{QStringLiteral("Settings"), 1},
         {QStringLiteral("Launch at Login"), 1},
         {QStringLiteral("Strict Mode"), 1},
         {QStringLiteral("Firewall rules are currently active"), 1},
         {QStringLiteral("Remove Now"), 1},
         {QStringLiteral("9f3c2a71..."), 1}});
    // A count of 0 checks that a row is hidden, not merely that the picture was made. \"Sign Out\"
    // is expected even though no user was saved.
    tab(QStringLiteral("settings-tab-plain"), false, false,
        {{QStringLiteral("Settings"), 1},
         {QStringLiteral("Firewall rules are currently active"), 0},
         {QStringLiteral("User ID"), 0},
         {QStringLiteral("Sign Out"), 1},
         {QStringLiteral("2.4.1"), 1},
         {QStringLiteral("Linux"), 1}});
}

// Two helpers cover the same tabs: `pane` renders the bare content at 450 × 400, `tiled` opens the
// real window at sizes a tiling desktop may force on it.
DORV_SCREENSHOT_SET(settingsWindow)
{
    const auto pane = [&](const QString &name, int tab, std::function<void(SettingsRig &)> setUp,
                          QList<std::pair<QString, int>> expected) {
        SettingsRig rig;
        setUp(rig);
        // All three models are built for every tab, because the QML below declares them as
        // required properties and could not be created with one missing.
        GeneralSettingsView general(rig.services());
        DorvScreenQuickSettings quick(rig.screen);
        AccountSettingsView account(rig.appState);
        // The concrete model pointers are stored as QObject pointers, the type that the QtObject
        // properties in the QML take.
        QVariantMap properties{
            {QStringLiteral("general"), QVariant::fromValue<QObject *>(&general)},
            {QStringLiteral("quick"), QVariant::fromValue<QObject *>(&quick)},
            {QStringLiteral("account"), QVariant::fromValue<QObject *>(&account)},
            {QStringLiteral("tab"), tab},
        };
        // The three make functions return the prepared models, so the pane shows the fixture's
        // state instead of models of its own. `tab` enters as a required property too and picks
        // the page from the start.
        render(context,
               Shot{name,
                    QStringLiteral("MacSettingsPane {\n"
                                   "    required property QtObject general\n"
                                   "    required property QtObject quick\n"
                                   "    required property QtObject account\n"
                                   "    required property int tab\n"
                                   "    makeGeneralModel: function() { return general }\n"
                                   "    makeScreenModel: function() { return quick }\n"
                                   "    makeAccountModel: function() { return account }\n"
                                   "    currentTab: tab\n"
                                   "}"),
                    properties, 800, [&rig](QQuickItem *) { rig.settle(); }, texts(name, expected), QSize(450, 400)});
    };
    pane(QStringLiteral("settings-window-general"), 0,
         [](SettingsRig &rig) { rig.firewall->setRulesPresent({QStringLiteral("news.example")}); },
         {{QStringLiteral("Launch at Login"), 1},
          {QStringLiteral("Strict Mode"), 1},
          {QStringLiteral("Remove Now"), 1}});
    pane(QStringLiteral("settings-window-screen"), 1,
         [](SettingsRig &rig) {
             // Works on a copy and writes it back whole, so fields not named here keep their
             // default values.
             DorvScreenSettings settings = rig.screen.settings();
             settings.isEnabled = true;
             settings.intervalMinutes = 20;
             settings.breakDurationSeconds = 20;
             rig.screen.setSettings(settings);
             // 754 seconds are 12 × 60 + 34, hence the expected \"12:34\". The value also fits
             // within the 20-minute interval set above.
             rig.screen.setTimeUntilNextBreak(754);
         },
         {{QStringLiteral("Enable Dorv Screen"), 1},
          {QStringLiteral("Active"), 1},
          {QStringLiteral("12:34"), 1},
          {QStringLiteral("Break Interval"), 1},
          {QStringLiteral("Break Duration"), 1}});
    // A paused timer must drop the countdown: the label \"Next break in\" is expected 0 times
    // although Dorv Screen is enabled.
    pane(QStringLiteral("settings-window-screen-paused"), 1,
         [](SettingsRig &rig) {
             DorvScreenSettings settings = rig.screen.settings();
             settings.isEnabled = true;
             settings.intervalMinutes = 25;
             rig.screen.setSettings(settings);
             rig.screen.setIsPaused(true);
         },
         {{QStringLiteral("Paused"), 1}, {QStringLiteral("Next break in"), 0}});
    pane(QStringLiteral("settings-window-account"), 2, [](SettingsRig &rig) { rig.signIn(); },
         {{QStringLiteral("Signed in as"), 1}, {QStringLiteral("Ada Lovelace"), 1}});
    // The empty set-up leaves the app state without a saved user, which is the case being shown.
    pane(QStringLiteral("settings-window-account-signed-out"), 2, [](SettingsRig &) {},
         {{QStringLiteral("Not signed in"), 1}});

    // The window itself where a tiling desktop gives it less than its size: its tabs take a third
    // of a laptop's screen, and scroll within a smaller tile; nothing is cut at their sides.
    const auto tiled = [&](const QString &name, int tab, QSize size, bool sideways, bool down, bool scrolledToEnd,
                           QList<std::pair<QString, int>> expected) {
        SettingsRig rig;
        // Rules, an enabled Dorv Screen and a running countdown are set for every tile, so the
        // rows that depend on them take part in the width checks.
        rig.firewall->setRulesPresent({QStringLiteral("news.example")});
        DorvScreenSettings settings = rig.screen.settings();
        settings.isEnabled = true;
        rig.screen.setSettings(settings);
        rig.screen.setTimeUntilNextBreak(754);
        GeneralSettingsView general(rig.services());
        DorvScreenQuickSettings quick(rig.screen);
        AccountSettingsView account(rig.appState);
        // At a small size the page may be wider than the window, so fitsWidth measures against the
        // scrolled page. Measured against the window, content that can be scrolled into view would
        // count as cut.
        renderWindow(context,
                     Shot{name,
                          QStringLiteral("SettingsWindow {\n"
                                         "    required property QtObject general\n"
                                         "    required property QtObject quick\n"
                                         "    required property QtObject account\n"
                                         "    makeGeneralModel: function() { return general }\n"
                                         "    makeScreenModel: function() { return quick }\n"
                                         "    makeAccountModel: function() { return account }\n"
                                         "}"),
                          {{QStringLiteral("general"), QVariant::fromValue<QObject *>(&general)},
                           {QStringLiteral("quick"), QVariant::fromValue<QObject *>(&quick)},
                           {QStringLiteral("account"), QVariant::fromValue<QObject *>(&account)}},
                          800,
                          [&rig, tab, scrolledToEnd](QQuickItem *root) {
                              rig.settle();
                              // The root is the window's content item and has no tab property of
                              // its own, so the pane is looked up by its object name and switched
                              // here.
                              if (QQuickItem *pane = findItem(root, QStringLiteral("macSettingsPane")))
                                  pane->setProperty("currentTab", tab);
                              QQuickItem *scroller = findItem(root, QStringLiteral("settings.scroller"));
                              if (scroller && scrolledToEnd) {
                                  // The largest offset is the content's width less the visible
                                  // width: content 450 wide in a scroller 300 wide gives 150.
                                  // Content smaller than the scroller would give a negative
                                  // offset, so ask for this only where both directions scroll, as
                                  // the 300 × 300 shot does.
                                  scroller->setProperty("contentX", scroller->property("contentWidth").toReal() -
                                                                        scroller->width());
                                  scroller->setProperty("contentY", scroller->property("contentHeight").toReal() -
                                                                        scroller->height());
                              }
                          },
                          both(both(scrolls(name, QStringLiteral("settings.scroller"), sideways, down),
                                    fitsWidth(name, QStringLiteral("settings.scroller.page"))),
                               texts(name, expected)),
                          size});
    };
    tiled(QStringLiteral("settings-window-third"), 0, thirdOfALaptop, false, false, false,
          {{QStringLiteral("Launch at Login"), 1}, {QStringLiteral("Remove Now"), 1}});
    tiled(QStringLiteral("settings-window-small-scrolled"), 1, QSize(300, 300), true, true, true,
          {{QStringLiteral("Break Duration"), 1}, {QStringLiteral("12:34"), 1}});
}

DORV_SCREENSHOT_SET(blockPageEditor)
{
    // The editor as the settings tab opens it, in a window 400 wide.
    {
        // Two rigs with separate clocks, loops and folders: one serves the settings tab, the other
        // the editor that the tab opens. `before` settles just the first.
        SettingsRig rig;
        EditorRig editor;
        auto view = editor.makeView();
        MacSettingsView model(rig.services(), rig.appState, [] { return std::nullopt; },
                              {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.4.1")}});
        // The tab asks makeCustomizationModel for the editor's model and gets the prepared view.
        // The shot has no checks of its own because the helper checks the open sheet itself.
        renderSheetAtFourHundred(
            context, Shot{QStringLiteral("settings-editor-sheet"),
                          QStringLiteral("MacSettingsView { property QtObject editor\n"
                                         "  makeCustomizationModel: function() { return editor } }"),
                          {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)},
                           {QStringLiteral("editor"), QVariant::fromValue<QObject *>(view.get())}},
                          800,
                          [&rig](QQuickItem *root) {
                              rig.settle();
                              // Searched as a plain QObject, since a sheet in the window's overlay
                              // need not be among the items findItem walks through.
                              if (auto *sheet = root->findChild<QObject *>(QStringLiteral("customizationSheet")))
                                  QMetaObject::invokeMethod(sheet, "open");
                          },
                          {}});
    }
    {
        // A fresh rig has no stored look, so the editor shows its defaults: no media chosen and
        // therefore no \"Remove\".
        EditorRig rig;
        auto view = rig.makeView();
        const QString name = QStringLiteral("settings-editor-defaults");
        render(context, Shot{name, QStringLiteral("MacCustomizationView { }"), modelProperty(view.get()), 800, {},
                             texts(name, {{QStringLiteral("Dorv Screen"), 1},
                                          {QStringLiteral("Background"), 1},
                                          {QStringLiteral("Text Color"), 1},
                                          {QStringLiteral("None"), 1},
                                          {QStringLiteral("This site is dorved"), 1},
                                          {QStringLiteral("Remove"), 0}}),
                             QSize(480, 560)});
    }
    {
        EditorRig rig;
        auto view = rig.makeView();
        // Written into the rig's folder, so the file exists until the shot is done and is removed
        // with the rig.
        const QString picture = writePicture(rig.dir.filePath(QStringLiteral("evening.png")));
        const QString name = QStringLiteral("settings-editor-picture");
        render(context,
               Shot{name, QStringLiteral("MacCustomizationView { }"), modelProperty(view.get()), 800,
                    [&](QQuickItem *root) {
                        // Staged after the QML was created, so the picture reaches the editor as a
                        // change it has to follow, not as its first state.
                        view->stageMedia(picture);
                        // The preview sits lower in the sheet: bring it into view.
                        if (QQuickItem *scroller = findItem(root, QStringLiteral("editorScroller")))
                            scroller->setProperty("contentY", 250);
                    },
                    texts(name, {{QStringLiteral("Image"), 1}, {QStringLiteral("Remove"), 1}}), QSize(480, 560)});
    }
}

DORV_SCREENSHOT_SET(issueReport)
{
    {
        ReportRig rig;
        const QString name = QStringLiteral("settings-report-empty");
        render(context, Shot{name, QStringLiteral("FeedbackReportView { }"), modelProperty(&rig.form), 800, {},
                             both(background(name),
                                  texts(name, {{QStringLiteral("Report an Issue"), 1},
                                               {QStringLiteral("No screenshots added"), 1},
                                               {QStringLiteral("Submit Report"), 1}})),
                             QSize(500, 550)});
    }
    {
        ReportRig rig;
        // The panel's answer must be scripted before addImages opens the panel. The three files
        // are written while the list is built, so they exist by then.
        rig.panels.script(FilePanelOutcome::chosen(
            {writePicture(rig.dir.filePath(QStringLiteral("a.png"))),
             writeSolid(rig.dir.filePath(QStringLiteral("b.png")), QColor(48, 209, 88)),
             writeSolid(rig.dir.filePath(QStringLiteral("c.png")), QColor(10, 132, 255))}));
        rig.form.addImages();
        rig.form.setTitle(QStringLiteral("Break screen stays black"));
        rig.form.setDescription(QStringLiteral("After waking the Mac the break screen stayed black.\n"
                                               "1. Start a break\n2. Sleep and wake"));
        rig.form.submit(); // the report goes out on the next turn of the loop, which never comes
        const QString name = QStringLiteral("settings-report-submitting");
        // `before` stays empty because settling this rig would let the report go out and the form
        // would leave its submitting state. Qt's event loop alone does not turn rig.loop, so the
        // state holds during the wait.
        render(context, Shot{name, QStringLiteral("FeedbackReportView { }"), modelProperty(&rig.form), 800, {},
                             texts(name, {{QStringLiteral("Submitting..."), 1},
                                          {QStringLiteral("No screenshots added"), 0},
                                          {QStringLiteral("Submit Report"), 0}}),
                             QSize(500, 550)});
    }
    // The window where a tiling desktop gives it another size than its own: the form takes a
    // third of a laptop's screen; in a low tile its body shrinks between the title and the
    // buttons; in a smaller one still the whole form scrolls.
    const struct {
        const char *name;
        QSize size;
        // Expected scrolling, not a setting: the low tile has false for both, so a form that
        // scrolls at 500 × 340 instead of shrinking its body fails.
        bool sideways;
        bool down;
    } tiles[] = {{"settings-report-window-third", thirdOfALaptop, false, false},
                 {"settings-report-window-low", QSize(500, 340), false, false},
                 {"settings-report-window-small", QSize(320, 240), true, true}};
    for (const auto &tile : tiles) {
        // A new form for each tile, so no size depends on what the window before it did to the
        // model.
        ReportRig rig;
        const QString name = QString::fromLatin1(tile.name);
        renderWindow(context, Shot{name, QStringLiteral("FeedbackWindow { }"), modelProperty(&rig.form), 800, {},
                                   both(both(scrolls(name, QStringLiteral("feedback.scroller"), tile.sideways, tile.down),
                                             fitsWidth(name, QStringLiteral("feedback.scroller.page"))),
                                        texts(name, {{QStringLiteral("Report an Issue"), 1},
                                                     {QStringLiteral("Submit Report"), 1}})),
                                   tile.size});
    }
}

DORV_SCREENSHOT_SET(logViewer)
{
    SimulatedClock clock{fixedTime(9, 41, 0)};
    SimulatedMainLoop loop{&clock};
    DorvLogger logger{loop, clock};
    SimulatedPasteboard pasteboard;
    // The tags and marks in the lines decide the category each entry gets from
    // DorvLogger::categorize. The check below wants \"Error\", \"Screen\" and \"Sharing\" exactly
    // once each, so another line of such a category can upset it.
    const char *lines[] = {
        "✅ App launched",
        "🔵 [MacDorving] Orphan check - active sessions: 0, dorving Mac websites: false",
        "[DorvScreen] Next break in 20 minutes",
        "DorvInput: Keyboard lock armed",
        "[DorvSharing] Screen sharing detected",
        "[DorvNoise] RNNoise engine started at 48000 Hz",
        "[MacSchedule] Checking 3 schedules",
        "Firebase: signed in as 9f3c2a71",
        "❌ [WebsiteDorver] Helper failed (exit 1): sudo: a password is required",
        "🔼 App shown from menu bar",
    };
    // The first entry gets 12 ms at second 0, which is the \"09:41:00.012\" checked below.
    int ms = 12;
    int second = 0;
    for (const char *line : lines) {
        // The lines hold characters outside Latin-1, so they have to be decoded as UTF-8.
        const QString text = QString::fromUtf8(line);
        // Added with an explicit time instead of being logged, so the stamps are the same in every
        // run. The random id plays no part in the checks.
        logger.addEntry({QUuid::createUuid(), fixedTime(9, 41, second, ms), text, DorvLogger::categorize(text)});
        // Ten lines use the seconds 0, 3, 6 up to 27. With more than twenty lines this would reach
        // 60, which is not a valid QTime.
        second += 3;
        // Wraps within a second: 12, 129, 246 and so on to 948, then 1065 becomes 65.
        ms = (ms + 117) % 1000;
    }
    // The zone matches that of fixedTime, so the times on screen are the ones written here on any
    // machine. The same view serves the window shots further down.
    LogViewerView view(logger, pasteboard, QTimeZone::utc());
    const QString name = QStringLiteral("settings-log-viewer");
    render(context, Shot{name, QStringLiteral("LogViewerView { }"), modelProperty(&view), 800, {},
                         both(texts(name, {{QStringLiteral("Report Issue"), 1},
                                           {QStringLiteral("Auto-scroll"), 1},
                                           {QStringLiteral("Error"), 1},
                                           {QStringLiteral("Screen"), 1},
                                           {QStringLiteral("Sharing"), 1},
                                           {QStringLiteral("09:41:00.012"), 1}}),
                              [](QQuickItem *root, const QImage &image) {
                                  // The search and category fields are dark fields in the theme.
                                  for (const char *field : {"searchField", "categoryPicker"}) {
                                      // A field that is not found gives an empty area, which fails
                                      // the check below instead of reading through a null pointer.
                                      QQuickItem *item = findItem(root, QString::fromLatin1(field));
                                      // Rounded outwards to whole pixels and then cut to the
                                      // image, so each pixel read below is inside it. Scene
                                      // coordinates serve directly as pixel positions, so the
                                      // image must have one pixel for each scene unit.
                                      const QRect area =
                                          item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height()))
                                                     .toAlignedRect()
                                                     .intersected(image.rect())
                                               : QRect();
                                      int light = 0;
                                      // QRect's bottom and right are the last row and column
                                      // inside it, hence `<=`; for an empty area both loops run
                                      // zero times.
                                      for (int y = area.top(); y <= area.bottom(); ++y)
                                          for (int x = area.left(); x <= area.right(); ++x)
                                              light += qGray(image.pixel(x, y)) > 150 ? 1 : 0;
                                      // Less than a quarter of the field may be light, which
                                      // leaves room for its text and icons. In a field of 200 ×
                                      // 30, that is 6000 pixels, 1499 light ones pass and 1500
                                      // fail.
                                      check(!area.isEmpty() && light * 4 < area.width() * area.height(),
                                            QStringLiteral("log viewer: %1 dark").arg(QString::fromLatin1(field)));
                                  }
                              }),
                         QSize(800, 500)});
    // The window where a tiling desktop gives it less than its minimum: in a third of a laptop's
    // screen the tools go on a line of their own and the messages wrap; in a smaller tile the
    // viewer scrolls.
    for (const auto &[tiled, size, scrolled] :
         {std::tuple{QStringLiteral("settings-log-viewer-window-third"), thirdOfALaptop, false},
          std::tuple{QStringLiteral("settings-log-viewer-window-small"), QSize(300, 200), true}}) {
        // One flag serves both directions: the small tile must scroll sideways and down, the third
        // of a laptop in neither.
        renderWindow(context, Shot{tiled, QStringLiteral("LogViewerWindow { }"), modelProperty(&view), 800, {},
                                   both(both(scrolls(tiled, QStringLiteral("logs.scroller"), scrolled, scrolled),
                                             fitsWidth(tiled, QStringLiteral("logs.scroller.page"))),
                                        texts(tiled, {{QStringLiteral("Report Issue"), 1}})),
                                   size});
    }
}
