/*
 * Runs a DorvSharingManager against simulated services and checks when it detects screen sharing,
 * which windows it masks, when it raises the transition cover, and what it logs, stores and
 * notifies. The fixture holds the fakes; a test first prepares preferences, permissions, windows
 * and processes, then builds the manager, because stored settings are expected to be in force
 * right after construction. Time moves in two ways: advancing the loop lets the manager's own
 * timers run, while a test that moves just the clock calls updateSharingState or updateOverlays
 * itself. Browser pages arrive asynchronously, so a pass asks for them, the script queue and loop
 * deliver the answer, and a later pass acts on it. Table tests build fresh fakes for each row so
 * that no state leaks from one case to the next.
 */
#include "Platform/Browser/BrowserService.h"
#include "Core/Managers/DorvSharing/DorvSharingManager.h"
#include "Core/Managers/Support/DorvSharingFakes.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/TraceFile.h"
#include "Platform/Session/DesktopSession.h"
#include "Platform/Session/SessionFeatures.h"
#include "Support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Mask keys are expected to be the bundle id, an underscore and the window number, with "website_"
// in front for a browser window. The literal keys in the tests, such as com.example.Notes_11,
// therefore have to change along with these ids.
const QString notesId = QStringLiteral("com.example.Notes");
const QString safariBundle = QStringLiteral("com.apple.Safari");
const QString chromeBundle = QStringLiteral("com.google.Chrome");

// The defaults, layer 0 and alpha 1.0, describe a window that passes the mask filters, so a test
// names a layer or alpha only to have the window rejected or to probe a limit. The frame margins
// are left at their default; a test that needs a window manager's frame sets them on the result.
WindowListEntry sharingWindow(qint64 pid, quint32 number, QRect bounds, QString title = {}, QString owner = {},
                              int layer = 0, double alpha = 1.0)
{
    WindowListEntry w;
    w.windowNumber = number;
    w.ownerPid = pid;
    w.ownerName = owner;
    w.title = title;
    w.bounds = bounds;
    w.layer = layer;
    w.alpha = alpha;
    return w;
}

// Fixture shared by the tests: fakes standing in for the system, one manager built on them on
// request, and helpers that bring both into a known state. The manager is not built in the
// constructor, so that a test can first store preferences or refuse permissions.
class DorvSharingTest : public ::testing::Test {
protected:
    DorvSharingFakes fakes;
    // Declared after the fakes on purpose: members are destroyed in reverse order, so the manager
    // goes first, while the services it was built on still exist.
    std::unique_ptr<DorvSharingManager> manager;

    // Anything the manager reads at construction, such as stored settings and lists, must be in
    // the fakes before this call. The returned reference stays valid until the fixture's manager
    // is replaced or the test ends.
    DorvSharingManager &make(const QString &tracePath = {})
    {
        manager = std::make_unique<DorvSharingManager>(fakes.services(tracePath));
        return *manager;
    }
    // A manager reading pages through the browsers' extensions, masking the site while sharing.
    DorvSharingManager &maskWithExtensions(BrowserService &browsers, const char *site)
    {
        // The browser service has to be put into the services before the manager is built from
        // them, so make() cannot be used here.
        DorvSharingServices services = fakes.services();
        services.browsers = &browsers;
        manager = std::make_unique<DorvSharingManager>(services);
        manager->addMaskedWebsite(MaskedWebsite::make(site));
        manager->startMasking();
        // Two passes are needed: the first asks for the pages, runScripts delivers the answer, and
        // the second places masks from it. With a single pass the tests would look at masks
        // decided before the pages were known.
        manager->updateOverlays();
        runScripts();
        manager->updateOverlays();
        return *manager;
    }
    qint64 launch(const QString &bundle, const QString &name = {})
    {
        // An empty name is passed on as no name at all rather than as an empty string. The
        // returned process id is what ties a window made by sharingWindow to this app, and
        // launching the same bundle again gives a further process.
        return fakes.workspace.addRunning(bundle, name.isEmpty() ? std::nullopt : std::optional<QString>(name))
            .processIdentifier;
    }
    // Takes a plain list, so {} here means a readable list without windows. A list that cannot be
    // read is a different case, and a test sets it by handing std::nullopt to fakes.windows
    // directly.
    void setWindows(QList<WindowListEntry> windows) { fakes.windows.setWindows(std::move(windows)); }
    // Until automation is granted for a browser its script is not run, so a test that feeds script
    // results for Safari or Chrome has to call this before the first pass.
    void grantAutomation(const QString &bundle)
    {
        fakes.permissions.applyAutomationResults({{bundle, MacPermissionsManager::AutomationStatus::granted}});
    }
    // Runs the queued scripts and hands their outcomes back to the loop.
    void runScripts()
    {
        // The order matters: running the queue produces the outcomes, and the loop then takes them
        // to the manager. The other way round, the outcomes would still be waiting when the test
        // looks.
        fakes.scriptQueue.runAll();
        fakes.loop.runPending();
    }
    // Starts masking with Chrome's windows listed as the text says, and reads them once.
    void maskWithChromeListing(DorvSharingManager &m, const char *text)
    {
        // The caller must have granted Chrome automation, listed its windows and added the
        // websites beforehand. The text holds pieces of the form title::address, each closed by
        // ||.
        ProcessResult listing;
        listing.started = true;
        listing.exitStatus = 0;
        listing.standardOutput = text;
        // The result has to be waiting before runScripts executes the script. The pass before
        // runScripts requests the listing, and the one after it matches the listing to the
        // windows.
        fakes.scripts.queueResult(listing);
        m.startMasking();
        m.updateOverlays();
        runScripts();
        m.updateOverlays();
    }
    // Window-list bounds (top-left origin) as the mask frame on the 900-point-high screen.
    static QRectF flipped(QRect b, double inset = 0)
    {
        // The mask's y counts from the bottom of the screen: QRect(100, 50, 600, 400) becomes y =
        // 900 - 50 - 400 = 450. An inset lowers the height but not y, so the uncovered strip lies
        // at the top of the window. The height never falls below 100: a window 120 high with an
        // inset of 50 gives 100, not 70.
        return QRectF(b.x(), 900 - b.y() - b.height(), b.width(), std::max(100.0, b.height() - inset));
    }
};

// MARK: - Settings and lists

TEST_F(DorvSharingTest, StoredSettingsMissingAKeyAreIgnoredWholeAndGoodOnesLoad)
{
    // The two flags are the values expected after loading. Both default to true, so a stored false
    // that still reads as true shows that the stored value was dropped.
    struct Case {
        const char *name;
        QByteArray stored;
        bool autoDetect;
        bool notify;
    };
    // The second and third rows each hold one readable false next to a missing or mistyped key,
    // and both settings are still expected to be true: one bad key discards the whole object
    // instead of being patched with its default.
    const Case cases[] = {
        {"nothing stored", {}, true, true},
        {"missing showNotification", R"({"maskedAppBundleIds":[],"maskedWebsiteDomains":[],"autoDetectSharing":false})",
         true, true},
        {"mistyped",
         R"({"maskedAppBundleIds":[],"maskedWebsiteDomains":[],"autoDetectSharing":"no","showNotification":false})",
         true, true},
        {"complete",
         R"({"maskedAppBundleIds":["a"],"maskedWebsiteDomains":[],"autoDetectSharing":false,"showNotification":false})",
         false, false},
    };
    for (const Case &c : cases) {
        DorvSharingFakes local;
        // The first row leaves the key absent instead of storing empty data, so it covers a first
        // start.
        if (!c.stored.isEmpty())
            local.preferences.setData(DorvSharingManager::settingsKey, c.stored);
        DorvSharingManager m(local.services());
        EXPECT_EQ(m.settings().autoDetectSharing, c.autoDetect) << c.name;
        EXPECT_EQ(m.settings().showNotification, c.notify) << c.name;
    }
}

TEST_F(DorvSharingTest, ListsLoadIndependentlyAndAreStoredOnEveryChange)
{
    // The app list is unreadable while the website list is well formed. The apps come up empty and
    // the site still loads, so damage to one key must not reach the other.
    fakes.preferences.setData(DorvSharingManager::maskedAppsKey, "not json");
    fakes.preferences.setData(DorvSharingManager::maskedWebsitesKey,
                              Json::serialize(Json::encodeList(QList<MaskedWebsite>{MaskedWebsite::make("a.org")})));
    DorvSharingManager &m = make();
    EXPECT_TRUE(m.maskedApps().isEmpty());
    ASSERT_EQ(m.maskedWebsites().size(), 1);

    // Identity is the bundle id, compared with case: "Notes again" has another name but the same
    // id and is refused, while the upper-case id is accepted, which leaves two entries.
    m.addMaskedApp(MaskedApp::make("Notes", notesId));
    m.addMaskedApp(MaskedApp::make("Notes again", notesId));
    m.addMaskedApp(MaskedApp::make("Notes upper", notesId.toUpper()));
    ASSERT_EQ(m.maskedApps().size(), 2) << "duplicates are refused, another case is another app";
    // Decoding the stored bytes and comparing them with the list in memory shows that the
    // additions were written without any explicit save.
    const auto stored = Json::tryDecodeList<MaskedApp>(*fakes.preferences.data(DorvSharingManager::maskedAppsKey));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, m.maskedApps());

    m.removeMaskedWebsite("a.org");
    // Removing the last entry stores an empty array instead of deleting the key, and the
    // comparison is on the exact bytes.
    EXPECT_EQ(fakes.preferences.data(DorvSharingManager::maskedWebsitesKey), QByteArray("[]"));
}

TEST_F(DorvSharingTest, TheFirstWebsiteAsksForBrowserAutomationOnceTheSecondDoesNot)
{
    launch(safariBundle);
    DorvSharingManager &m = make();
    m.addMaskedWebsite(MaskedWebsite::make("example.org"));
    // The queued permission request has to finish before the next site is added. Otherwise a
    // single check at the end could merely mean that the first request was still pending.
    fakes.permissionQueue.runAll();
    m.addMaskedWebsite(MaskedWebsite::make("example.com"));
    // A repeated domain is refused, hence two sites from three calls. The one consent check
    // recorded comes from the first call.
    m.addMaskedWebsite(MaskedWebsite::make("example.com"));
    fakes.permissionQueue.runAll();
    EXPECT_EQ(fakes.consent.checks(), QStringList{"com.apple.Safari?"});
    EXPECT_EQ(m.maskedWebsites().size(), 2);
}

// MARK: - Detection

TEST_F(DorvSharingTest, DetectionTitlesAndOwnerRules)
{
    // A null trace marks a row where the log is not looked at, which here are the rows that must
    // not count as sharing.
    struct Case {
        const char *owner;
        const char *title;
        bool sharing;
        const char *trace;
    };
    // Some titles count whoever owns the window: "Sharing your screen with 3 people" is accepted
    // from Terminal, but not with "Now" in front. Others depend on the owner: "is sharing a
    // window" counts for Google Chrome and not for Firefox. Case matters for Teams, where
    // "Presenting now" counts and "presenting now" does not, and an empty title is no sign of
    // sharing even from Zoom.
    const Case cases[] = {
        {"Terminal", "Sharing your screen with 3 people", true,
         "DorvSharing: Detection: Sharing toolbar detected: 'Sharing your screen with 3 people' from Terminal"},
        {"Terminal", "Now Sharing your screen", false, nullptr},
        {"Zoom", "You are sharing your screen", true,
         "DorvSharing: Detection: Sharing toolbar detected: 'You are sharing your screen' from Zoom"},
        {"zoom.us", "zoom share toolbar window", true,
         "DorvSharing: Detection: Zoom sharing detected: 'zoom share toolbar window'"},
        {"Microsoft Teams", "Screen sharing", true,
         "DorvSharing: Detection: Sharing toolbar detected: 'Screen sharing' from Microsoft Teams"},
        {"Microsoft Teams", "Meeting | Presenting now", true,
         "DorvSharing: Detection: Teams sharing detected: 'Meeting | Presenting now'"},
        {"Microsoft Teams", "presenting now", false, nullptr},
        {"Google Chrome", "meet.example is sharing a window", true,
         "DorvSharing: Detection: Browser sharing detected: 'meet.example is sharing a window'"},
        {"Firefox", "meet.example is sharing a window", false, nullptr},
        {"Slack", "Huddle: Screen share", true,
         "DorvSharing: Detection: Slack sharing detected: 'Huddle: Screen share'"},
        {"Discord", "Go Live", true, "DorvSharing: Detection: Discord sharing detected: 'Go Live'"},
        {"FaceTime", "SharePlay", true, "DorvSharing: Detection: FaceTime sharing detected: 'SharePlay'"},
        {"Zoom", "", false, nullptr},
    };
    for (const Case &c : cases) {
        DorvSharingFakes local;
        // A new manager for each row also keeps the log check honest, since a detection is logged
        // when the sharing window changes and not on each pass.
        DorvSharingManager m(local.services());
        local.windows.setWindows(QList<WindowListEntry>{
            sharingWindow(1, 1, QRect(0, 0, 300, 40), QString::fromUtf8(c.title), QString::fromUtf8(c.owner))});
        ConsoleRecorder console;
        EXPECT_EQ(m.detectSharingWindow(), c.sharing) << c.owner << " / " << c.title;
        if (c.trace) {
            EXPECT_TRUE(console.contains(QString::fromUtf8(c.trace))) << console.lines().join('\n').toStdString();
        }
    }
}

TEST_F(DorvSharingTest, SharingStartsMaskingHoldsForTheGracePeriodAndStops)
{
    DorvSharingManager &m = make();
    // Detection does not start with the constructor; the tests let three seconds pass on the loop
    // before they expect it to run. From then on one second is enough for the next pass.
    fakes.loop.advance(3000ms);
    ASSERT_TRUE(m.isDetectionRunning());
    // The owner is Zoom, but the manager has no masked apps or websites at all: masking switches
    // on because of the sharing itself, whether or not there is something to cover.
    const QList<WindowListEntry> toolbar{
        sharingWindow(9, 90, QRect(0, 0, 300, 40), QStringLiteral("Stop Share"), QStringLiteral("Zoom"))};
    setWindows(toolbar);
    fakes.loop.advance(1000ms);
    EXPECT_TRUE(m.isScreenSharingDetected());
    EXPECT_TRUE(m.isMasking());
    ASSERT_EQ(fakes.notifications.delivered().size(), 1u);
    EXPECT_EQ(fakes.notifications.delivered()[0].title, "Privacy Masking Active");
    EXPECT_TRUE(fakes.notifications.delivered()[0].playsSound);

    setWindows(QList<WindowListEntry>{});
    // Just the clock moves, so no timer adds a pass of its own. The negative pass at 4.9 s must
    // not renew the last positive time, or the later step to 4.9 + 0.1 = 5.0 s would not reach the
    // limit. Exactly 5.0 s already counts as expired.
    fakes.clock.advanceMs(4900);
    m.updateSharingState();
    EXPECT_TRUE(m.isMasking()) << "4.9 s after the last positive pass";
    fakes.clock.advanceMs(100);
    ConsoleRecorder console;
    m.updateSharingState();
    EXPECT_FALSE(m.isScreenSharingDetected());
    EXPECT_FALSE(m.isMasking());
    EXPECT_TRUE(console.contains("DorvSharing: Detection: Grace period expired (5.0s)"));
    // The line reports isMasking=true because it describes the state in which the change is found,
    // before masking is stopped.
    EXPECT_TRUE(console.contains("DorvSharing: State change: sharing true → false, isMasking=true, manualStop=false"));
    ASSERT_EQ(fakes.notifications.delivered().size(), 2u);
    EXPECT_EQ(fakes.notifications.delivered()[1].title, "Privacy Masking Stopped");
    EXPECT_EQ(fakes.notifications.delivered()[1].body, "Screen sharing ended. Masks removed.");
}

TEST_F(DorvSharingTest, ASharingWindowIsLoggedWhenItChangesNotOnEveryPass)
{
    DorvSharingManager &m = make();
    fakes.loop.advance(3000ms);
    ConsoleRecorder console;
    // Counts just the lines that announce a found window. The "Grace period expired" line has the
    // same prefix, so the second condition is needed to leave it out.
    const auto detections = [&console] {
        qsizetype count = 0;
        for (const QString &line : console.lines())
            count += line.startsWith(QLatin1String("DorvSharing: Detection: ")) &&
                     line.contains(QLatin1String(" detected: '"));
        return count;
    };
    setWindows({sharingWindow(9, 90, QRect(0, 0, 300, 40), QStringLiteral("Stop Share"), QStringLiteral("Zoom"))});
    fakes.loop.advance(3000ms);
    EXPECT_TRUE(m.isScreenSharingDetected());
    EXPECT_EQ(detections(), 1) << "three passes, one line";
    // Number, title and owner all differ from the first window, so a second line is due although
    // sharing never stopped in between.
    setWindows({sharingWindow(9, 91, QRect(0, 0, 300, 40), QStringLiteral("Meeting | Presenting"),
                              QStringLiteral("Microsoft Teams"))});
    fakes.loop.advance(2000ms);
    EXPECT_EQ(detections(), 2) << "another window";
    EXPECT_TRUE(console.contains("DorvSharing: Detection: Teams sharing detected: 'Meeting | Presenting'"));
    setWindows(QList<WindowListEntry>{});
    // Six seconds outlast the five-second grace period, so sharing has really ended. That must
    // also clear the remembered window, or its return below would go unlogged.
    fakes.loop.advance(6000ms);
    EXPECT_FALSE(m.isScreenSharingDetected());
    setWindows({sharingWindow(9, 91, QRect(0, 0, 300, 40), QStringLiteral("Meeting | Presenting"),
                              QStringLiteral("Microsoft Teams"))});
    fakes.loop.advance(1000ms);
    EXPECT_EQ(detections(), 3) << "the same window again after it had gone";
}

TEST_F(DorvSharingTest, AScreenCastOfAnotherProcessIsSharingUntilItEnds)
{
    DorvSharingManager &m = make();
    fakes.loop.advance(3000ms);
    ASSERT_TRUE(m.isDetectionRunning());
    EXPECT_FALSE(m.isScreenSharingDetected());
    ConsoleRecorder console;
    // Masking starts although no window is listed: a screen cast is a signal by itself. The log
    // line quotes the second field as the cast's name and the last one as its source.
    fakes.screenCasts.setActiveScreenCasts({ScreenCast{41, QStringLiteral("xdpw-stream"), 4242, QStringLiteral("Meet")}});
    fakes.loop.advance(1000ms);
    EXPECT_TRUE(m.isScreenSharingDetected());
    EXPECT_TRUE(m.isMasking());
    EXPECT_TRUE(console.contains("DorvSharing: Detection: Screen cast detected: 'xdpw-stream' from Meet"));

    fakes.screenCasts.setActiveScreenCasts({});
    // The end of a cast goes through the same grace period as a closed window, hence six seconds
    // and not one.
    fakes.loop.advance(6000ms);
    EXPECT_FALSE(m.isScreenSharingDetected());
    EXPECT_FALSE(m.isMasking());
}

TEST_F(DorvSharingTest, ManualStopHoldsUntilTheSharingEnds)
{
    DorvSharingManager &m = make();
    // A microphone in use counts as sharing here, which makes it the simplest signal to switch on
    // and off without windows.
    fakes.audio.setInputInUse(QStringLiteral("Built-in Microphone"));
    m.updateSharingState();
    ASSERT_TRUE(m.isMasking());
    m.stopMaskingManually();
    // One second later the same signal is still there. The manual stop has to outlive this pass,
    // or masking would come back at once against the user's choice.
    fakes.clock.advanceMs(1000);
    m.updateSharingState();
    EXPECT_FALSE(m.isMasking()) << "the same sharing does not restart masking";

    fakes.audio.setInputInUse(std::nullopt);
    // Past the five-second grace period the sharing ends, and that end clears the manual stop. The
    // one notification so far is the notice from the start; an end with masking already off adds
    // none.
    fakes.clock.advanceMs(6000);
    m.updateSharingState();
    EXPECT_FALSE(m.userManuallyStopped());
    EXPECT_EQ(fakes.notifications.delivered().size(), 1u) << "no stop notice when masking was already off";

    fakes.audio.setInputInUse(QStringLiteral("Built-in Microphone"));
    m.updateSharingState();
    EXPECT_TRUE(m.isMasking()) << "the next sharing masks again";
}

TEST_F(DorvSharingTest, TheActiveNoticeIsPostedOnlyWhenMaskingReallyStarted)
{
    DorvSharingManager &m = make();
    fakes.trust.setTrusted(false);
    // The changed trust takes effect for the manager after this refresh, so it has to come before
    // updateSharingState.
    fakes.accessibility.refresh();
    fakes.audio.setInputInUse(QStringLiteral("USB Microphone"));
    ConsoleRecorder console;
    m.updateSharingState();
    // Detection and masking are separate states: sharing is recorded as seen even though the masks
    // are refused, and the notice follows masking rather than detection. A notice here would claim
    // protection that does not exist.
    EXPECT_TRUE(m.isScreenSharingDetected());
    EXPECT_FALSE(m.isMasking());
    EXPECT_TRUE(
        console.contains("DorvSharing: Not starting masking — Screen Recording/Accessibility permission missing"));
    EXPECT_TRUE(fakes.notifications.delivered().empty());
}

TEST_F(DorvSharingTest, DetectionWaitsForPermissionsAndTheSetting)
{
    // Without a sound server and screen casts the windows are the only signal.
    fakes.permissions.setScreenRecordingGranted(false);
    // With the other two services null, detection has nothing it could read while screen recording
    // is refused, so it must not run. With them present it would run in a reduced form, as the
    // next test shows.
    DorvSharingServices windowsOnly = fakes.services();
    windowsOnly.audio = nullptr;
    windowsOnly.screenCasts = nullptr;
    manager = std::make_unique<DorvSharingManager>(windowsOnly);
    DorvSharingManager &m = *manager;
    fakes.loop.advance(3000ms);
    EXPECT_FALSE(m.isDetectionRunning());
    fakes.permissions.setScreenRecordingGranted(true);
    // No loop time passes between the grant and this check: the permission change itself has to
    // start detection.
    EXPECT_TRUE(m.isDetectionRunning());

    DorvSharingFakes off;
    windowsOnly = off.services();
    windowsOnly.audio = nullptr;
    windowsOnly.screenCasts = nullptr;
    // The settings must be stored before the second manager is built, because it loads them then.
    // Filling the services struct earlier does no harm.
    off.preferences.setData(
        DorvSharingManager::settingsKey,
        R"({"maskedAppBundleIds":[],"maskedWebsiteDomains":[],"autoDetectSharing":false,"showNotification":true})");
    off.permissions.setScreenRecordingGranted(false);
    DorvSharingManager second(windowsOnly);
    off.loop.advance(3000ms);
    off.permissions.setScreenRecordingGranted(true);
    // Granting the permission is what started detection for the first manager. Here the stored
    // switch is off, and the same grant must not override it.
    EXPECT_FALSE(second.isDetectionRunning());
}

TEST_F(DorvSharingTest, WithoutScreenRecordingScreenCastsAndMicrophonesAreStillSeen)
{
    // As on a Wayland desktop: the consent is refused, the windows cannot be read.
    fakes.permissions.setScreenRecordingGranted(false);
    DorvSharingManager &m = make();
    // With the sound and screen cast services present, detection is possible without screen
    // recording; compare the test above, which takes both away.
    EXPECT_TRUE(m.canDetectSharing());
    ConsoleRecorder console;
    fakes.loop.advance(3000ms);
    ASSERT_TRUE(m.isDetectionRunning());
    EXPECT_TRUE(console.contains(
        "DorvSharing: Screen Recording permission missing — detecting screen casts and microphone use only"));
    // The title is one that could pass for sharing, so a manager that still read windows without
    // the consent might report it here.
    setWindows({sharingWindow(9, 90, QRect(0, 0, 300, 40), QStringLiteral("Screen sharing"), QStringLiteral("Meet"))});
    fakes.loop.advance(1000ms);
    EXPECT_FALSE(m.isScreenSharingDetected()) << "windows are not read without the consent";

    fakes.screenCasts.setActiveScreenCasts({ScreenCast{41, QStringLiteral("xdpw-stream"), 4242, QStringLiteral("Meet")}});
    fakes.loop.advance(1000ms);
    EXPECT_TRUE(m.isScreenSharingDetected());
    EXPECT_FALSE(m.isMasking()) << "masks still need the consent";
    EXPECT_TRUE(console.contains("DorvSharing: Not starting masking — Screen Recording/Accessibility permission missing"));
    fakes.screenCasts.setActiveScreenCasts({});
    // The cast has to be gone for good before the microphone is tried, or sharing would still be
    // set from the cast and the last check would prove nothing.
    fakes.loop.advance(6000ms);
    EXPECT_FALSE(m.isScreenSharingDetected()) << "the cast ended";

    fakes.audio.setInputInUse(QStringLiteral("USB Microphone"));
    fakes.loop.advance(1000ms);
    EXPECT_TRUE(m.isScreenSharingDetected());
}

// Where the desktop shows no masks, sharing is still seen, whatever the stored switch, and the
// log says why no masking starts, not a missing consent. Both permissions are granted here.
TEST_F(DorvSharingTest, WhereNoMaskCanBeShownSharingIsSeenAndTheLogSaysWhyItIsNotMasked)
{
    SessionDescription wayland = SessionDescription::ofKind(SessionDescription::Kind::wayland);
    wayland.protocols = {WaylandProtocol::foreignToplevel, WaylandProtocol::layerShell};
    // The reason comes from the function for session limits and not from a literal, so the log
    // checks follow its wording when it changes.
    const QString why = sessionLimitation(wayland, SessionFeature::screenShareMasks);
    // An empty reason would reduce the log checks below to bare prefixes and leave them saying
    // nothing about the cause.
    ASSERT_FALSE(why.isEmpty());
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "auto-detect stored on" : "auto-detect stored off");
        DorvSharingFakes local;
        local.preferences.setData(
            DorvSharingManager::settingsKey,
            QByteArray(R"({"maskedAppBundleIds":[],"maskedWebsiteDomains":[],"autoDetectSharing":)") +
                (stored ? "true" : "false") + R"(,"showNotification":true})");
        // The services keep the address of this object, so it is declared before the manager and
        // is destroyed after it.
        const SimulatedDesktopSession desktop{wayland};
        DorvSharingServices services = local.services();
        services.session = &desktop;
        DorvSharingManager m(services);
        EXPECT_EQ(m.sessionLimitation(), why);
        EXPECT_FALSE(m.canShowMasks());
        // Something to mask is listed, so the missing masks later on cannot be put down to an
        // empty list.
        m.addMaskedApp(MaskedApp::make("Notes", notesId));
        // As on Wayland: the windows cannot be read either.
        local.permissions.setScreenRecordingGranted(false);
        ConsoleRecorder console;
        local.loop.advance(3000ms);
        ASSERT_TRUE(m.isDetectionRunning());
        EXPECT_TRUE(
            console.contains(QStringLiteral("DorvSharing: Detecting screen casts and microphone use only — ") + why));

        local.screenCasts.setActiveScreenCasts(
            {ScreenCast{41, QStringLiteral("xdpw-stream"), 4242, QStringLiteral("Meet")}});
        local.loop.advance(1000ms);
        EXPECT_TRUE(m.isScreenSharingDetected());
        EXPECT_FALSE(m.isMasking());
        EXPECT_TRUE(console.contains(QStringLiteral("DorvSharing: Screen sharing started - not masking: ") + why));
        // Screen recording is refused in this setup, yet the log must not blame it: granting the
        // permission would not bring masks to this desktop, and the message would send the user
        // the wrong way.
        EXPECT_FALSE(console.containsSubstring("permission missing"));
        EXPECT_FALSE(console.containsSubstring("activating masking"));
        EXPECT_TRUE(local.notifications.delivered().empty());
        // The sharing tab's Start, and the tray, are refused with the same reason.
        m.startMasking();
        // An explicit start is refused as well, not just the automatic one. Both the state and the
        // mask windows are checked, since either could be wrong alone.
        EXPECT_FALSE(m.isMasking());
        EXPECT_TRUE(local.maskWindows.openMaskKeys().isEmpty());
        EXPECT_TRUE(console.contains(QStringLiteral("DorvSharing: Not starting masking — ") + why));

        local.screenCasts.setActiveScreenCasts({});
        // Seven seconds cover the five-second grace period and the passes around it. No notice is
        // due at the end either, because masking never began.
        local.loop.advance(7000ms);
        EXPECT_FALSE(m.isScreenSharingDetected());
        EXPECT_TRUE(local.notifications.delivered().empty());
    }
}

// MARK: - App masks

TEST_F(DorvSharingTest, AppWindowFilters)
{
    // A row describes one window of a masked app and whether it gets a mask, with the limits tried
    // on both sides.
    struct Case {
        const char *name;
        QRect bounds;
        int layer;
        double alpha;
        bool masked;
    };
    // Both sides must be larger than 100: 101 by 101 is masked, 100 by 300 is not. A position of
    // -1000 is out while -999 is in. Alpha 0.1 is still masked and 0.05 is not, and a window on
    // layer 3 is left alone.
    const Case cases[] = {
        {"101 by 101", QRect(10, 10, 101, 101), 0, 1.0, true},
        {"100 wide", QRect(10, 10, 100, 300), 0, 1.0, false},
        {"100 high", QRect(10, 10, 300, 100), 0, 1.0, false},
        {"x at -1000", QRect(-1000, 10, 300, 300), 0, 1.0, false},
        {"y at -1000", QRect(10, -1000, 300, 300), 0, 1.0, false},
        {"x at -999", QRect(-999, 10, 300, 300), 0, 1.0, true},
        {"layer 3", QRect(10, 10, 300, 300), 3, 1.0, false},
        {"alpha 0.05", QRect(10, 10, 300, 300), 0, 0.05, false},
        {"alpha 0.1", QRect(10, 10, 300, 300), 0, 0.1, true},
    };
    for (const Case &c : cases) {
        DorvSharingFakes local;
        const qint64 pid = local.workspace.addRunning(notesId).processIdentifier;
        local.windows.setWindows(QList<WindowListEntry>{sharingWindow(pid, 7, c.bounds, {}, {}, c.layer, c.alpha)});
        DorvSharingManager m(local.services());
        m.addMaskedApp(MaskedApp::make("Notes", notesId));
        m.startMasking();
        // Counted after the start and again after a tick: the filter has to hold at both moments,
        // or a window would gain or lose its mask 5 ms later.
        EXPECT_EQ(local.maskWindows.openMaskKeys().size(), c.masked ? 1 : 0) << c.name;
        m.updateOverlays();
        EXPECT_EQ(local.maskWindows.openMaskKeys().size(), c.masked ? 1 : 0) << c.name << " after a tick";
    }
}

TEST_F(DorvSharingTest, MasksFollowTheirWindowsAndGoWhenTheWindowCloses)
{
    const qint64 pid = launch(notesId);
    const QRect first(100, 50, 600, 400);
    const QRect second(800, 50, 300, 300);
    setWindows({sharingWindow(pid, 11, first), sharingWindow(pid, 12, second)});
    DorvSharingManager &m = make();
    m.addMaskedApp(MaskedApp::make("Notes", notesId));
    m.startMasking();
    // Each window gets a mask of its own, keyed by its number, so two windows of one app can move
    // and close independently.
    EXPECT_EQ(fakes.maskWindows.openMaskKeys(), (QStringList{"com.example.Notes_11", "com.example.Notes_12"}));
    const auto mask = fakes.maskWindows.openMask("com.example.Notes_11");
    ASSERT_TRUE(mask);
    // For this window the frame is (100, 450, 600, 400): 900 - 50 - 400 = 450 from the bottom. The
    // mask is also ordered directly above window 11, not above everything on screen.
    EXPECT_EQ(mask->frame, flipped(first));
    EXPECT_EQ(mask->above, 11u);

    const QRect moved(104, 60, 600, 400);
    // One new listing does two things: window 11 has moved and window 12 is absent. The next tick
    // must move the first mask and close the second.
    setWindows({sharingWindow(pid, 11, moved)});
    fakes.loop.advance(5ms);
    EXPECT_EQ(fakes.maskWindows.openMask("com.example.Notes_11")->frame, flipped(moved));
    EXPECT_EQ(fakes.maskWindows.openMaskKeys(), QStringList{"com.example.Notes_11"});

    ConsoleRecorder console;
    EXPECT_TRUE(fakes.maskWindows.pressUndorv("com.example.Notes_11"));
    fakes.loop.advance(5ms);
    EXPECT_TRUE(fakes.maskWindows.openMaskKeys().isEmpty());
    EXPECT_TRUE(console.contains("DorvSharing: Temporarily undorved com.example.Notes_11"));
    fakes.loop.advance(50ms);
    // Ten further ticks still list the window, so the choice has to be remembered by key and not
    // just close the panel once. Stopping and starting masking forgets it, and the mask returns.
    EXPECT_TRUE(fakes.maskWindows.openMaskKeys().isEmpty()) << "undorved until masking starts again";

    m.stopMasking();
    m.startMasking();
    EXPECT_EQ(fakes.maskWindows.openMaskKeys(), QStringList{"com.example.Notes_11"});
}

TEST_F(DorvSharingTest, EveryProcessOfAMaskedAppHasItsWindowsMasked)
{
    // A launcher of the app that shows no window, then two copies of it, each with a window.
    launch("debian-xterm");
    // The earlier launch of the same bundle has no window. A lookup that stopped at the first
    // process found for a bundle would therefore mask nothing here.
    const qint64 first = launch("debian-xterm");
    const qint64 second = launch("debian-xterm");
    setWindows({sharingWindow(first, 21, QRect(0, 0, 400, 300)), sharingWindow(second, 22, QRect(500, 0, 400, 300))});
    DorvSharingManager &m = make();
    m.addMaskedApp(MaskedApp::make("XTerm", "debian-xterm"));
    m.startMasking();
    const QStringList both{"debian-xterm_21", "debian-xterm_22"};
    EXPECT_EQ(fakes.maskWindows.openMaskKeys(), both) << "at the start";
    fakes.loop.advance(5ms);
    EXPECT_EQ(fakes.maskWindows.openMaskKeys(), both) << "after a tick";
}

TEST_F(DorvSharingTest, RunningAppsAreListedEachSecondOrWhenAnUnknownProcessShowsAWindow)
{
    const qint64 pid = launch(notesId);
    const qint64 unlisted = 99999; // another user's process: never in the list
    setWindows({sharingWindow(pid, 11, QRect(100, 50, 600, 400)), sharingWindow(unlisted, 40, QRect(0, 0, 300, 300))});
    DorvSharingManager &m = make();
    m.addMaskedApp(MaskedApp::make("Notes", notesId));
    m.addMaskedApp(MaskedApp::make("Editor", "com.example.Editor"));
    m.startMasking();
    fakes.loop.advance(5ms);
    // The baseline is taken after the first tick, so the listings made while starting are not
    // counted.
    const int afterStart = fakes.workspace.runningApplicationsReads();
    // Just under a second holds about 180 ticks of 5 ms. The unlisted process shows its window
    // during all of them and must not cause a new listing each time.
    fakes.loop.advance(900ms);
    EXPECT_EQ(fakes.workspace.runningApplicationsReads(), afterStart) << "no listing per tick";

    // A masked app started now is covered at the next tick, not a second later.
    const qint64 second = launch("com.example.Editor");
    setWindows({sharingWindow(pid, 11, QRect(100, 50, 600, 400)), sharingWindow(second, 12, QRect(800, 50, 300, 300)),
                sharingWindow(unlisted, 40, QRect(0, 0, 300, 300))});
    fakes.loop.advance(5ms);
    EXPECT_EQ(fakes.maskWindows.openMaskKeys(), (QStringList{"com.example.Editor_12", "com.example.Notes_11"}));
    const int afterLaunch = fakes.workspace.runningApplicationsReads();
    // Exactly one more listing: the Editor's unknown process id triggers it, while the unlisted
    // process, already looked up without success, triggers none.
    EXPECT_EQ(afterLaunch, afterStart + 1);

    fakes.loop.advance(1000ms);
    EXPECT_GE(fakes.workspace.runningApplicationsReads(), afterLaunch + 1);
    // Depending on where the one-second period falls, one or two listings fit into this second, so
    // the check takes a range instead of an exact count.
    EXPECT_LE(fakes.workspace.runningApplicationsReads(), afterLaunch + 2);
}

// With no mask shown the tick runs when the windows change (and once a second), not every 5 ms;
// a masked window that shows is covered at once, and then followed every 5 ms until it goes.
TEST_F(DorvSharingTest, WithNothingShownTheTickWaitsForTheWindowsToChange)
{
    DorvSharingManager &m = make();
    m.addMaskedApp(MaskedApp::make("Notes", notesId));
    m.startMasking();
    fakes.loop.runPending();
    // One second is the idle rate while no mask is shown. Changes to the window list wake the tick
    // in between, as the lines below check.
    EXPECT_EQ(m.tickInterval(), 1000ms);
    int reads = fakes.windows.readCount();
    fakes.loop.advance(1000ms);
    EXPECT_LE(fakes.windows.readCount() - reads, 2) << "one tick, no more";

    const qint64 pid = launch(notesId);
    setWindows({sharingWindow(pid, 11, QRect(100, 50, 600, 400))});
    // Only pending work runs and no time passes, so the mask has to come from the change notice
    // and not from the timer.
    fakes.loop.runPending();
    EXPECT_EQ(fakes.maskWindows.openMaskKeys(), QStringList{"com.example.Notes_11"}) << "at once";
    EXPECT_EQ(m.tickInterval(), 5ms);
    const quint64 ticks = m.tickCount();
    fakes.loop.advance(100ms);
    // 100 ms at 5 ms would be 20 ticks; asking for 15 leaves room for how the loop divides the
    // time.
    EXPECT_GE(m.tickCount() - ticks, 15u) << "a shown mask follows its window every 5 ms";
    setWindows({sharingWindow(pid, 11, QRect(100, 90, 600, 400))});
    fakes.loop.advance(5ms);
    EXPECT_EQ(fakes.maskWindows.openMask("com.example.Notes_11")->frame, flipped(QRect(100, 90, 600, 400)));

    // Once the last mask is gone the tick has to fall back to the slow rate, or an idle manager
    // would keep running every 5 ms.
    setWindows({});
    fakes.loop.advance(10ms);
    EXPECT_TRUE(fakes.maskWindows.openMaskKeys().isEmpty());
    fakes.loop.runPending();
    EXPECT_EQ(m.tickInterval(), 1000ms);

    // The cover of a transition is followed every 5 ms too, until it is down.
    m.handleSpaceSwitch();
    fakes.loop.runPending();
    EXPECT_EQ(m.tickInterval(), 5ms);
    // The transition runs down by ticks, so the fast rate is also what brings the cover down
    // within these 200 ms. At one tick a second it would stay up for several seconds.
    fakes.loop.advance(200ms);
    EXPECT_FALSE(m.isInTransition());
    fakes.loop.runPending();
    EXPECT_EQ(m.tickInterval(), 1000ms);

    // A page reader's answer may mask a browser: pages are read twice as often.
    m.addMaskedWebsite(MaskedWebsite::make("example.org"));
    // The new rate is in force right after the call, with no loop run between: adding a website
    // re-arms the timer itself.
    EXPECT_EQ(m.tickInterval(), 500ms);

    m.stopMasking();
    // Zero means that no tick is scheduled. It is checked again after two seconds, so that no late
    // callback can have started the timer again.
    EXPECT_EQ(m.tickInterval(), 0ms);
    fakes.loop.advance(2000ms);
    EXPECT_EQ(m.tickInterval(), 0ms);
}

// While its window stays put a shown mask is left as it is, and the listing is not even read:
// whatever could move the mask is taken up at the next 5 ms tick, and the stacking is asserted
// again each second.
TEST_F(DorvSharingTest, ATickOverWindowsThatStayPutRepeatsNothing)
{
    const qint64 pid = launch(notesId);
    // The Editor runs and is listed from the start without being masked. Adding it further down
    // therefore changes nothing in the window list, which is the case that could be overlooked.
    const qint64 editor = launch("com.example.Editor");
    setWindows({sharingWindow(pid, 11, QRect(100, 50, 600, 400)), sharingWindow(editor, 12, QRect(800, 50, 300, 300))});
    DorvSharingManager &m = make();
    m.addMaskedApp(MaskedApp::make("Notes", notesId));
    m.startMasking();
    fakes.loop.advance(5ms);
    // The order count grows when a mask is put in place again, so it reveals repeated work that an
    // unchanged frame would hide. The key must belong to an open mask, because the result is
    // dereferenced.
    const auto placed = [&](const QString &key) { return fakes.maskWindows.openMask(key)->orderAboveCount; };
    const int first = placed("com.example.Notes_11");
    const int reads = fakes.windows.readCount();
    const quint64 ticks = m.tickCount();
    fakes.loop.advance(100ms);
    EXPECT_EQ(placed("com.example.Notes_11"), first);
    EXPECT_GE(m.tickCount() - ticks, 15u) << "the cadence stays";
    // The ticks go on, but the listing is skipped as long as the list reports no change. Within
    // the next second a full tick reads it again and renews the stacking.
    EXPECT_EQ(fakes.windows.readCount(), reads) << "a listing that told no change is not read";
    fakes.loop.advance(1000ms);
    EXPECT_GE(placed("com.example.Notes_11"), first + 1) << "a full tick each second";
    EXPECT_GT(fakes.windows.readCount(), reads);

    // A move the list tells of is followed at the next tick.
    setWindows({sharingWindow(pid, 11, QRect(100, 80, 600, 400)), sharingWindow(editor, 12, QRect(800, 50, 300, 300))});
    fakes.loop.advance(5ms);
    EXPECT_EQ(fakes.maskWindows.openMask("com.example.Notes_11")->frame, flipped(QRect(100, 80, 600, 400)));

    // The screen's height turns the window's place into the mask's.
    fakes.maskWindows.setScreenFrames({QRectF(0, 0, 1440, 1000)});
    fakes.loop.advance(5ms);
    // The window has not moved, but its mask has to: on the taller screen y is 1000 - 80 - 400 =
    // 520 instead of 420. The flipped helper is fixed to a height of 900 and cannot be used here.
    EXPECT_EQ(fakes.maskWindows.openMask("com.example.Notes_11")->frame,
              QRectF(100, 1000 - 80 - 400, 600, 400));

    // Another masked app, whose window was listed all along.
    m.addMaskedApp(MaskedApp::make("Editor", "com.example.Editor"));
    fakes.loop.advance(5ms);
    // The Editor's window was in the list all the time, so the change in the app list alone must
    // end the skipping. The removal below has to do the same.
    EXPECT_EQ(fakes.maskWindows.openMaskKeys(), (QStringList{"com.example.Editor_12", "com.example.Notes_11"}));
    m.removeMaskedApp("com.example.Editor");
    fakes.loop.advance(5ms);
    EXPECT_EQ(fakes.maskWindows.openMaskKeys(), QStringList{"com.example.Notes_11"});
}

TEST_F(DorvSharingTest, AWindowListThatCannotTellItsChangesIsReadEvery5Ms)
{
    // Without change notices the manager cannot wait for an event, so slowing down or skipping
    // reads would miss windows. Set before masking starts, because the rate is chosen then.
    fakes.windows.setTellsChanges(false);
    DorvSharingManager &m = make();
    m.addMaskedApp(MaskedApp::make("Notes", notesId));
    m.addMaskedWebsite(MaskedWebsite::make("example.org"));
    m.startMasking();
    fakes.loop.runPending();
    // No mask is shown yet, and still the rate is 5 ms. A masked website alone would otherwise
    // give 500 ms.
    EXPECT_EQ(m.tickInterval(), 5ms);
    const qint64 pid = launch(notesId);
    setWindows({sharingWindow(pid, 11, QRect(100, 50, 600, 400))});
    fakes.loop.advance(5ms);
    EXPECT_EQ(fakes.maskWindows.openMaskKeys(), QStringList{"com.example.Notes_11"});

    // With no website masked a tick may leave the masks as they are, but only after reading.
    m.removeMaskedWebsite("example.org");
    fakes.loop.advance(5ms);
    const int reads = fakes.windows.readCount();
    fakes.loop.advance(50ms);
    // 50 ms hold ten ticks and at least nine reads are expected, so practically each tick reads
    // the list, even though nothing has moved.
    EXPECT_GE(fakes.windows.readCount() - reads, 9);
    setWindows({sharingWindow(pid, 11, QRect(100, 80, 600, 400))});
    fakes.loop.advance(5ms);
    EXPECT_EQ(fakes.maskWindows.openMask("com.example.Notes_11")->frame, flipped(QRect(100, 80, 600, 400)));
}

TEST_F(DorvSharingTest, AddingAnAppWhileMaskingMasksItAtOnce)
{
    const qint64 pid = launch(notesId);
    setWindows({sharingWindow(pid, 5, QRect(0, 0, 400, 400))});
    DorvSharingManager &m = make();
    m.addMaskedApp(MaskedApp::make("Notes", notesId));
    // With masking off, adding an app just records it. It is removed again so that the second
    // addition, with masking on, is a new entry and not a refused duplicate.
    EXPECT_TRUE(fakes.maskWindows.masks().empty());
    m.removeMaskedApp(notesId);
    m.startMasking();
    m.addMaskedApp(MaskedApp::make("Notes", notesId));
    // Checked without a tick in between: the addition itself places the mask, so the window does
    // not stay visible until the timer fires.
    EXPECT_EQ(fakes.maskWindows.openMaskKeys(), QStringList{"com.example.Notes_5"});
}

TEST_F(DorvSharingTest, RemovingAnAppLeavesAppsWhoseIdsItBegins)
{
    // The first id is the beginning of the second. Finding masks to remove by that beginning alone
    // would also take com.foobar_7; the underscore after the id is what tells the two apart.
    const qint64 foo = launch("com.foo");
    const qint64 foobar = launch("com.foobar");
    setWindows({sharingWindow(foo, 1, QRect(0, 0, 400, 400)), sharingWindow(foobar, 7, QRect(500, 0, 400, 400))});
    DorvSharingManager &m = make();
    m.addMaskedApp(MaskedApp::make("Foo", "com.foo"));
    m.addMaskedApp(MaskedApp::make("Foobar", "com.foobar"));
    m.startMasking();
    ASSERT_EQ(fakes.maskWindows.openMaskKeys(), (QStringList{"com.foo_1", "com.foobar_7"}));
    m.removeMaskedApp("com.foo");
    EXPECT_EQ(fakes.maskWindows.openMaskKeys(), QStringList{"com.foobar_7"});
    const auto bar = fakes.maskWindows.masks();
    // The fake's list of masks is used here instead of the open keys, because a mask that was
    // closed and made again could show up as a second entry while the open keys looked the same.
    EXPECT_EQ(std::count_if(bar.begin(), bar.end(), [](const auto &mk) { return mk.overlayKey == "com.foobar_7"; }), 1)
        << "never uncovered, never rebuilt";
}

TEST_F(DorvSharingTest, AnUnreadableListKeepsTheMasksAndAnEmptyOneSweepsThem)
{
    const qint64 pid = launch(notesId);
    setWindows({sharingWindow(pid, 3, QRect(0, 0, 400, 400))});
    DorvSharingManager &m = make();
    m.addMaskedApp(MaskedApp::make("Notes", notesId));
    m.startMasking();
    // No value means that the listing failed, which says nothing about the windows. Dropping the
    // masks here would uncover them because of a passing error; an empty list does say that the
    // windows are gone.
    fakes.windows.setWindows(std::nullopt);
    m.updateOverlays();
    EXPECT_EQ(fakes.maskWindows.openMaskKeys(), QStringList{"com.example.Notes_3"});
    setWindows({});
    m.updateOverlays();
    EXPECT_TRUE(fakes.maskWindows.openMaskKeys().isEmpty());

    // An unreadable list is read again at each tick, though it told no change since.
    setWindows({sharingWindow(pid, 3, QRect(0, 0, 400, 400))});
    fakes.loop.advance(5ms);
    ASSERT_EQ(fakes.maskWindows.openMaskKeys(), QStringList{"com.example.Notes_3"});
    fakes.windows.setWindows(std::nullopt);
    fakes.loop.advance(5ms);
    const int reads = fakes.windows.readCount();
    fakes.loop.advance(20ms);
    // 20 ms hold four ticks and at least three reads are expected. A failed read must not count as
    // "no change", or the masks would stay at stale places until the next notice.
    EXPECT_GE(fakes.windows.readCount() - reads, 3);
    EXPECT_EQ(fakes.maskWindows.openMaskKeys(), QStringList{"com.example.Notes_3"});
}

TEST_F(DorvSharingTest, StartWhileOnKeepsOneTimerOneObserverAndThePanels)
{
    const qint64 pid = launch(notesId);
    setWindows({sharingWindow(pid, 3, QRect(0, 0, 400, 400))});
    DorvSharingManager &m = make();
    m.addMaskedApp(MaskedApp::make("Notes", notesId));
    // Taken before the start, so timers that already exist are part of the baseline and only the
    // ones added by masking are measured.
    const int timersBefore = fakes.loop.activeTimerCount();
    m.startMasking();
    m.startMasking();
    // Two starts add one timer. A second one would double the work and could outlive stopMasking,
    // which the return to the baseline below would show.
    EXPECT_EQ(fakes.loop.activeTimerCount(), timersBefore + 1);
    EXPECT_EQ(fakes.maskWindows.masks().size(), 1u);
    ConsoleRecorder console;
    m.stopMasking();
    m.stopMasking();
    // The second stop still logs its line, though there is nothing left to stop; the timers and
    // covers show that it does no damage.
    EXPECT_EQ(console.lines().count("DorvSharing: Stopped masking"), 2);
    EXPECT_EQ(fakes.loop.activeTimerCount(), timersBefore);
    EXPECT_EQ(fakes.maskWindows.openCoverCount(), 0);
}

// MARK: - Transitions

TEST_F(DorvSharingTest, TransitionTimelineShowsAndHidesTheCover)
{
    const qint64 pid = launch(notesId);
    QRect bounds(100, 100, 600, 400);
    setWindows({sharingWindow(pid, 3, bounds)});
    DorvSharingManager &m = make();
    m.addMaskedApp(MaskedApp::make("Notes", notesId));
    m.startMasking();
    // This pass gives the transition check a position to compare with, so the first step is
    // measured against a known place.
    m.updateOverlays();
    EXPECT_FALSE(m.isInTransition());

    // The changes add up: each step shifts or widens the window as the previous step left it, and
    // a row of zeros is a tick without movement.
    struct Step {
        int dx;
        int dw;
        bool inTransition;
        int countdown;
        const char *what;
    };
    // A move must exceed 5 points or a resize exceed 2 to raise the cover. Six quiet ticks settle
    // it: the countdown is set to 2 and loses 1 in the same tick, so the row shows 1. The next
    // tick brings it to 0 and hides the cover, seven ticks after the movement.
    const Step steps[] = {
        {5, 0, false, 0, "a move of exactly 5 points is no movement"},
        {0, 2, false, 0, "nor a resize of exactly 2"},
        {6, 0, true, 0, "a 6-point move raises the cover"},
        {0, 0, true, 0, "quiet 1"},
        {0, 0, true, 0, "quiet 2"},
        {0, 0, true, 0, "quiet 3"},
        {0, 0, true, 0, "quiet 4"},
        {0, 0, true, 0, "quiet 5"},
        {0, 0, true, 1, "quiet 6: settles, countdown 2 less this tick"},
        {0, 0, false, 0, "hidden at the end of the next tick"},
    };
    for (const Step &s : steps) {
        bounds.translate(s.dx, 0);
        bounds.setWidth(bounds.width() + s.dw);
        setWindows({sharingWindow(pid, 3, bounds)});
        m.updateOverlays();
        EXPECT_EQ(m.isInTransition(), s.inTransition) << s.what;
        EXPECT_EQ(m.transitionOverlayHideCountdown(), s.countdown) << s.what;
        // The flag and the panels are compared at each step, so the cover can neither lag behind
        // the state nor stay up after it.
        EXPECT_EQ(fakes.maskWindows.visibleCoverCount() > 0, s.inTransition) << s.what;
    }
}

TEST_F(DorvSharingTest, NoMasksMeansNoTransition)
{
    const qint64 pid = launch(notesId);
    setWindows({sharingWindow(pid, 3, QRect(0, 0, 400, 400))});
    DorvSharingManager &m = make();
    m.addMaskedApp(MaskedApp::make("Notes", notesId));
    m.startMasking();
    // This removes the only mask. The 50-point move that follows is well over the 5-point limit,
    // so the absence of masks is the sole reason why no cover appears.
    m.temporarilyUndorv("com.example.Notes_3");
    m.updateOverlays();
    setWindows({sharingWindow(pid, 3, QRect(50, 0, 400, 400))});
    m.updateOverlays();
    EXPECT_FALSE(m.isInTransition());
}

TEST_F(DorvSharingTest, NormalSizesIgnoreShrinkingAndFollowGrowth)
{
    DorvSharingManager &m = make();
    m.recordNormalWindowSize(1, QSizeF(1000, 800));
    // 920 of 1000 is 92 %, taken as a window being shrunk for display, so the remembered size
    // stays. Growth to 1100 replaces it. At last the height alone falls to 700 of 800, 87.5 %, and
    // that is enough to reject the reading although the width is unchanged.
    m.recordNormalWindowSize(1, QSizeF(920, 800));
    EXPECT_EQ(m.normalWindowSize(1), QSizeF(1000, 800)) << "92 % is a shrink";
    m.recordNormalWindowSize(1, QSizeF(1100, 800));
    EXPECT_EQ(m.normalWindowSize(1), QSizeF(1100, 800)) << "110 % is the new normal";
    m.recordNormalWindowSize(1, QSizeF(1100, 700));
    EXPECT_EQ(m.normalWindowSize(1), QSizeF(1100, 800)) << "a height shrink below 95 % is ignored too";
}

TEST_F(DorvSharingTest, MissionControlIsRecognisedByShrinkageAndItsExitByGrowth)
{
    const qint64 pid = launch(notesId);
    // The passes at this size give the manager its normal size, 1000 by 800. Without it, half that
    // size later could not be recognised as shrunken.
    setWindows({sharingWindow(pid, 3, QRect(100, 100, 1000, 800))});
    DorvSharingManager &m = make();
    m.addMaskedApp(MaskedApp::make("Notes", notesId));
    m.startMasking();
    m.updateOverlays();
    // Mission Control: the window shrinks and slides.
    setWindows({sharingWindow(pid, 3, QRect(300, 200, 500, 400))});
    m.updateOverlays();
    EXPECT_TRUE(m.isInTransition());
    // Six quiet ticks settle the transition and a seventh hides the cover, so eight are enough.
    // Mission Control is still expected to be recorded after the cover is down.
    for (int i = 0; i < 8; ++i)
        m.updateOverlays();
    EXPECT_FALSE(m.isInTransition());
    EXPECT_TRUE(m.isInMissionControl());

    ConsoleRecorder console;
    setWindows({sharingWindow(pid, 3, QRect(300, 200, 510, 410))});
    m.updateOverlays();
    // Growth is measured against the shrunken window and not the normal size: 510 / 500 = 1.02.
    // The window is still about half its normal width, so the exit is noticed at its very
    // beginning and the cover is up before the windows fly back.
    EXPECT_TRUE(console.contains("DorvSharing: MC exit detected - window growing (scale: 1.02)"));
    EXPECT_TRUE(m.isInTransition());
    EXPECT_GT(fakes.maskWindows.visibleCoverCount(), 0);
}

// MARK: - The event tap

TEST_F(DorvSharingTest, TappedEventsRaiseTheCover)
{
    // The Mission Control flag is set before the event is sent, because Escape means something
    // only there. A null log leaves the console unchecked.
    struct Case {
        const char *name;
        TappedEvent event;
        bool missionControl;
        bool raises;
        const char *log;
    };
    const auto key = [](quint16 code, quint64 flags = 0) {
        TappedEvent e;
        e.type = 10;
        e.keyCode = code;
        e.flags = flags;
        return e;
    };
    const auto scroll = [](double dx, double dy, int phase, int momentum) {
        TappedEvent e;
        e.type = 22;
        e.scrollDeltaX = dx;
        e.scrollDeltaY = dy;
        e.scrollPhase = phase;
        e.momentumPhase = momentum;
        return e;
    };
    TappedEvent swipe;
    swipe.type = 31;
    const char *space = "DorvSharing: Space switch triggered - showing overlay preemptively";
    const char *toggle = "DorvSharing: Mission Control toggle detected - showing overlay preemptively";
    // The arrow needs Control, while F3 works alone. A scroll of 4 by 2 raises the cover, but 3 by
    // 0 is too short and 4 by 3 is not horizontal enough; the row with -4 shows that direction
    // does not matter. Momentum after the fingers have lifted is ignored even at 10 points, since
    // it starts no new gesture.
    const Case cases[] = {
        {"Control-Right", key(124, 0x40000), false, true, space},
        {"Control-Left", key(123, 0x40000), false, true, space},
        {"Right alone", key(124), false, false, nullptr},
        {"Control-Up", key(126, 0x40000), false, true, toggle},
        {"F3", key(99), false, true, toggle},
        {"Escape outside Mission Control", key(53), false, false, nullptr},
        {"Escape in Mission Control", key(53), true, true,
         "DorvSharing: Mission Control exit detected - showing overlay preemptively"},
        {"scroll 4 by 2 began", scroll(4, 2, 1, 0), false, true, space},
        {"scroll 4 by 2 changed", scroll(-4, 2, 2, 0), false, true, space},
        {"scroll 3", scroll(3, 0, 1, 0), false, false, nullptr},
        {"scroll 4 by 3", scroll(4, 3, 1, 0), false, false, nullptr},
        {"momentum", scroll(10, 0, 0, 1), false, false, nullptr},
        {"swipe", swipe, false, true, "DorvSharing: Swipe gesture detected - showing overlay"},
    };
    for (const Case &c : cases) {
        DorvSharingFakes local;
        const qint64 pid = local.workspace.addRunning(notesId).processIdentifier;
        local.windows.setWindows(QList<WindowListEntry>{sharingWindow(pid, 3, QRect(0, 0, 400, 400))});
        DorvSharingManager m(local.services());
        m.addMaskedApp(MaskedApp::make("Notes", notesId));
        m.startMasking();
        ASSERT_TRUE(local.eventTap.isInstalled()) << c.name;
        EXPECT_EQ(local.eventTap.installedMask(), DorvSharingManager::eventTapMask);
        m.setIsInMissionControl(c.missionControl);
        ConsoleRecorder console;
        const auto passed = local.eventTap.send(c.event);
        // The event must come back unchanged. A tap sits in the path of the user's input, so
        // altering or swallowing an event would break keys and gestures for other programs.
        EXPECT_EQ(passed, c.event) << c.name << ": the tap only listens";
        // The cover is checked after the loop has run its pending work, because the tap callback
        // may leave the reaction to the loop instead of doing it before the event is passed on.
        local.loop.runPending();
        EXPECT_EQ(m.isInTransition(), c.raises) << c.name;
        EXPECT_EQ(local.maskWindows.visibleCoverCount() > 0, c.raises) << c.name;
        if (c.log) {
            EXPECT_TRUE(console.contains(QString::fromUtf8(c.log))) << c.name;
        }
    }
}

TEST_F(DorvSharingTest, SwipesFiftyMillisecondsApartRaiseTheCoverOnceAndFingersCountOnce)
{
    const qint64 pid = launch(notesId);
    setWindows({sharingWindow(pid, 3, QRect(0, 0, 400, 400))});
    DorvSharingManager &m = make();
    m.addMaskedApp(MaskedApp::make("Notes", notesId));
    m.startMasking();
    ConsoleRecorder console;
    TappedEvent swipe;
    swipe.type = 31;
    fakes.eventTap.send(swipe);
    fakes.loop.runPending();
    // The cover is taken down by hand so that the second swipe would have something to raise. If
    // it were still up, a single log line could be explained by that instead of by the short
    // interval.
    m.hideTransitionOverlay();
    m.updateOverlays();
    fakes.clock.advanceMs(50);
    fakes.eventTap.send(swipe);
    fakes.loop.runPending();
    EXPECT_EQ(console.lines().count("DorvSharing: Swipe gesture detected - showing overlay"), 1);

    console.clear();
    const auto fingers = [](int count) {
        TappedEvent e;
        e.type = 29;
        e.touchCount = count;
        return e;
    };
    const QString line = "DorvSharing: CGEvent 3+ finger touch - showing overlay immediately";
    // The 2 is below the limit and the first 4 logs. The following 4, 3 and 4 belong to the same
    // touch, since the count never drops to two again. The 200 ms between them keep the short
    // interval for swipes from being the reason.
    for (const int count : {2, 4, 4, 3, 4}) {
        fakes.clock.advanceMs(200);
        fakes.eventTap.send(fingers(count));
        fakes.loop.runPending();
    }
    EXPECT_EQ(console.lines().count(line), 1) << "four after two counts once, until the count drops to two";
    fakes.clock.advanceMs(200);
    fakes.eventTap.send(fingers(2));
    // Two and four fingers arrive with no clock step between them: the drop to two alone is what
    // makes the next touch count again.
    fakes.eventTap.send(fingers(4));
    fakes.loop.runPending();
    EXPECT_EQ(console.lines().count(line), 2);
}

TEST_F(DorvSharingTest, ClicksRaiseTheCoverOnlyDuringATransitionWithMasks)
{
    const qint64 pid = launch(notesId);
    setWindows({sharingWindow(pid, 3, QRect(0, 0, 400, 400))});
    DorvSharingManager &m = make();
    m.addMaskedApp(MaskedApp::make("Notes", notesId));
    m.startMasking();
    TappedEvent click;
    click.type = 1;
    fakes.eventTap.send(click);
    fakes.loop.runPending();
    // An ordinary click must not flash a cover over the screen. The same click with Mission
    // Control set raises it, since choosing a window there sets the windows moving.
    EXPECT_FALSE(m.isInTransition());
    m.setIsInMissionControl(true);
    fakes.eventTap.send(click);
    fakes.loop.runPending();
    EXPECT_TRUE(m.isInTransition());
}

TEST_F(DorvSharingTest, OverlaysPerScreenAndOneCoverAtATime)
{
    // The screens have to be in place before masking starts, as the persistent covers are created
    // then, one for each screen.
    fakes.maskWindows.setScreenFrames({QRectF(0, 0, 1440, 900), QRectF(1440, 0, 1920, 1080)});
    DorvSharingManager &m = make();
    ConsoleRecorder console;
    m.startMasking();
    EXPECT_TRUE(console.contains("DorvSharing: Created 2 persistent overlays"));
    // A repeated call keeps the count at two, so it replaces or reuses the covers and does not
    // pile them up.
    m.createFullScreenOverlays();
    EXPECT_EQ(m.persistentOverlayCount(), 2);
    m.showTransitionOverlay();
    m.showTransitionOverlay();
    EXPECT_EQ(m.transitionOverlayCount(), 2);
    EXPECT_EQ(fakes.maskWindows.fadeCount(), 1);
    // Four covers: two persistent and two for the transition, one of each on either screen. The
    // second show call adds neither a cover nor another fade.
    EXPECT_EQ(fakes.maskWindows.visibleCoverCount(), 4);
    m.hideTransitionOverlay();
    EXPECT_FALSE(fakes.maskWindows.isFaded());
    EXPECT_EQ(fakes.maskWindows.visibleCoverCount(), 0);
    // After hiding, two covers remain open but invisible, ready for the next transition. Stopping
    // masking is what closes them.
    EXPECT_EQ(fakes.maskWindows.openCoverCount(), 2);
    m.stopMasking();
    EXPECT_EQ(fakes.maskWindows.openCoverCount(), 0);
}

TEST_F(DorvSharingTest, WithoutATapNeitherTapNorMonitorsExist)
{
    fakes.eventTap.setFailsToCreate(true);
    DorvSharingManager &m = make();
    ConsoleRecorder console;
    m.startMasking();
    EXPECT_TRUE(console.contains("DorvSharing: Failed to create event tap - need Accessibility permission"));
    // When the tap cannot be created the monitors are not installed either, so masking does not
    // run with half of its input.
    EXPECT_EQ(fakes.eventMonitor.globalMonitorCount(), 0);
    m.stopMasking();
    fakes.eventTap.setFailsToCreate(false);
    // A failure is not remembered: the next start tries the tap again and installs one global and
    // one local monitor. Stopping has to remove the monitors and the tap, or events would still
    // arrive afterwards.
    m.startMasking();
    EXPECT_EQ(fakes.eventMonitor.globalMonitorCount(), 1);
    EXPECT_EQ(fakes.eventMonitor.localMonitorCount(), 1);
    m.stopMasking();
    EXPECT_EQ(fakes.eventMonitor.globalMonitorCount(), 0);
    EXPECT_FALSE(fakes.eventTap.isInstalled());
}

TEST_F(DorvSharingTest, MonitoredHorizontalScrollsRaiseTheCover)
{
    DorvSharingManager &m = make();
    m.startMasking();
    ConsoleRecorder console;
    ScrollWheelEvent small;
    // Five points do not count, six by three do. Unlike the tap tests there is no loop run before
    // the check, so a monitored scroll has to raise the cover directly.
    small.deltaX = 5;
    fakes.eventMonitor.scroll(small);
    EXPECT_FALSE(m.isInTransition());
    ScrollWheelEvent wide;
    wide.deltaX = 6;
    wide.deltaY = 3;
    fakes.eventMonitor.scroll(wide);
    EXPECT_TRUE(m.isInTransition());
    EXPECT_TRUE(console.contains("DorvSharing: NSEvent scroll horizontal detected"));
}

// MARK: - Websites and page readers

TEST_F(DorvSharingTest, DomainAndLabelRules)
{
    DorvSharingManager &m = make();
    m.addMaskedWebsite(MaskedWebsite::make("example.org"));
    m.addMaskedWebsite(MaskedWebsite::make("private.net/path"));
    // An empty domain is contained in any text, so a plain search would match everything. The row
    // "nothing here" shows that it is skipped.
    m.addMaskedWebsite(MaskedWebsite::make(""));
    struct Case {
        const char *text;
        bool byLabel;
        const char *match;
    };
    // Addresses are compared with the whole entry, including a path, and without regard to case.
    // Titles seldom hold a domain, so by label the first part is enough: "example" for example.org
    // and "private" for private.net/path. The same title "Radio - Example" matches in one mode and
    // not in the other.
    const Case cases[] = {
        {"https://www.Example.ORG/music", false, "example.org"},
        {"Radio - Example", false, nullptr},
        {"Radio - Example", true, "example.org"},
        {"https://private.net/path/x", false, "private.net/path"},
        {"PRIVATE diary", true, "private.net/path"},
        {"nothing here", true, nullptr},
    };
    for (const Case &c : cases) {
        const auto site = m.matchingWebsite(QString::fromUtf8(c.text), c.byLabel);
        // No match and a null expectation both become an empty string, so a missing site compares
        // equal to "none expected".
        EXPECT_EQ(site ? site->domain.toStdString() : std::string(), c.match ? c.match : "") << c.text;
    }
}

TEST_F(DorvSharingTest, ChromeListingAndTitlePrefixes)
{
    // Five pieces give three entries: the one without a separator is dropped, and the repeated
    // title "Inbox - Mail" keeps its first place but takes the later address.
    const auto listing = DorvSharingManager::parseChromeListing(
        QStringLiteral("Inbox - Mail::https://mail.example.org/||Music::https://music.example.com/||"
                       "a::b::c||no separator||Inbox - Mail::https://other.example/||"));
    ASSERT_EQ(listing.size(), 3);
    EXPECT_EQ(listing[0], (QPair<QString, QString>("Inbox - Mail", "https://other.example/")));
    EXPECT_EQ(listing[2], (QPair<QString, QString>("a", "b::c"))) << "split at the first separator only";
    EXPECT_TRUE(DorvSharingManager::parseChromeListing(std::nullopt).isEmpty());
    EXPECT_TRUE(DorvSharingManager::parseChromeListing(QString()).isEmpty());

    // An exact title wins at any length. Otherwise a tab title that begins the window title
    // counts, and where two do, the longer is taken: "Project plan - notes" before "Project plan".
    // "Short" has five characters, too few to be trusted as a beginning.
    const DorvSharingManager::ChromeListing tabs{{"Project plan", "https://docs.example/plan"},
                                                 {"Project plan - notes", "https://docs.example/notes"},
                                                 {"Short", "https://short.example/"}};
    EXPECT_EQ(DorvSharingManager::chromeAddressForTitle(tabs, "Short"), "https://short.example/");
    EXPECT_EQ(DorvSharingManager::chromeAddressForTitle(tabs, "Project plan - notes - Google Chrome"),
              "https://docs.example/notes");
    EXPECT_EQ(DorvSharingManager::chromeAddressForTitle(tabs, "Project plan - Google Chrome"),
              "https://docs.example/plan");
    EXPECT_EQ(DorvSharingManager::chromeAddressForTitle(tabs, "Short - Google Chrome"), std::nullopt)
        << "prefixes under 10 characters do not count";
}

TEST_F(DorvSharingTest, ScriptCacheInFlightDenialAndFailures)
{
    const qint64 safari = launch(safariBundle);
    Q_UNUSED(safari);
    DorvSharingManager &m = make();
    // The getter does not wait for a script: it returns what is cached and may queue a read.
    // Without the grant it queues nothing, which the empty script list confirms.
    EXPECT_EQ(m.activeSafariURL(), std::nullopt) << "no automation granted: nothing is run";
    fakes.scriptQueue.runAll();
    EXPECT_TRUE(fakes.scripts.scripts().empty());

    grantAutomation(safariBundle);
    EXPECT_EQ(m.activeSafariURL(), std::nullopt) << "first read starts the script";
    EXPECT_EQ(m.activeSafariURL(), std::nullopt);
    // Two reads have been asked for by now, but one script is in flight, so the second request is
    // absorbed. Slow browsers would otherwise collect a queue of identical scripts.
    EXPECT_TRUE(m.isScriptInFlight(DorvSharingManager::safariScript));
    ProcessResult ok;
    ok.started = true;
    ok.exitStatus = 0;
    ok.standardOutput = "  https://example.org/page \n";
    fakes.scripts.queueResult(ok);
    runScripts();
    ASSERT_EQ(fakes.scripts.scripts().size(), 1u) << "never twice at the same time";
    EXPECT_EQ(fakes.scripts.scripts()[0], DorvSharingManager::safariScript);
    EXPECT_EQ(fakes.scripts.timeLimits()[0], 5000ms);
    // The surrounding white space of the script's output is gone. This call also falls within the
    // 0.5 s in which the cached page is fresh, so it queues no new script.
    EXPECT_EQ(m.activeSafariURL(), "https://example.org/page");
    fakes.scriptQueue.runAll();
    EXPECT_EQ(fakes.scripts.scripts().size(), 1u) << "fresh for 0.5 s";

    ProcessResult hung;
    hung.started = true;
    hung.timedOut = true;
    fakes.scripts.queueResult(hung);
    // 600 ms is past the 0.5 s of freshness, so the next call queues a new read while still
    // returning the old page. The later steps use the same interval.
    fakes.clock.advanceMs(600);
    EXPECT_EQ(m.activeSafariURL(), "https://example.org/page");
    runScripts();
    // A run that timed out says nothing about the page, so the cached one stays. Clearing it would
    // uncover a masked window just because the browser was slow.
    EXPECT_EQ(m.activeSafariURL(), "https://example.org/page") << "a hung run keeps the last page";

    ProcessResult blank = ok;
    blank.standardOutput = " \n";
    fakes.scripts.queueResult(blank);
    fakes.clock.advanceMs(600);
    m.activeSafariURL();
    runScripts();
    // A finished run with an empty answer is different from a hung one: the browser did reply, so
    // the old page is dropped.
    EXPECT_EQ(m.activeSafariURL(), std::nullopt) << "white space alone is no page";

    ProcessResult refused;
    refused.started = true;
    refused.exitStatus = 1;
    // The refusal is recognised from the script's error output. Safari then goes on the denied
    // list, and later reads return nothing without running a script.
    refused.standardError = "execution error: Not authorized to send Apple events to Safari. (-1743)";
    fakes.scripts.queueResult(refused);
    fakes.clock.advanceMs(600);
    ConsoleRecorder console;
    m.activeSafariURL();
    runScripts();
    EXPECT_TRUE(console.contains("DorvSharing: Permission denied for Safari"));
    EXPECT_TRUE(m.deniedApps().contains("Safari"));
    fakes.clock.advanceMs(600);
    EXPECT_EQ(m.activeSafariURL(), std::nullopt);
    fakes.scriptQueue.runAll();
    // Four scripts in all: the good, the hung, the blank and the refused one. The request after
    // the refusal adds no fifth.
    EXPECT_EQ(fakes.scripts.scripts().size(), 4u) << "never scripted again";
}

TEST_F(DorvSharingTest, SafariMasksEveryWindowBelowItsToolbarStrip)
{
    const qint64 pid = launch(safariBundle);
    grantAutomation(safariBundle);
    const QRect tall(100, 100, 800, 600);
    // Less than 150 high, so taking off the 50-point strip would leave 70. The lower limit of 100
    // applies to this window, as checked below.
    const QRect low(1000, 100, 300, 120);
    setWindows({sharingWindow(pid, 21, tall), sharingWindow(pid, 22, low)});
    DorvSharingManager &m = make();
    m.addMaskedWebsite(MaskedWebsite::make("example.org"));
    ProcessResult ok;
    ok.started = true;
    ok.exitStatus = 0;
    ok.standardOutput = "https://Example.ORG/x";
    fakes.scripts.queueResult(ok);
    m.startMasking();
    runScripts();
    m.updateOverlays();
    // The script gives one address and not which window shows it, so both Safari windows are
    // covered. The upper-case letters in the address do not prevent the match.
    EXPECT_EQ(fakes.maskWindows.openMaskKeys(),
              (QStringList{"website_com.apple.Safari_21", "website_com.apple.Safari_22"}));
    // 50 points are left free at the top: the mask is 600 - 50 = 550 high with its lower edge on
    // that of the window.
    EXPECT_EQ(fakes.maskWindows.openMask("website_com.apple.Safari_21")->frame, flipped(tall, 50));
    EXPECT_EQ(fakes.maskWindows.openMask("website_com.apple.Safari_22")->frame.height(), 100);

    m.temporarilyUndorv("website_com.apple.Safari_21");
    m.updateOverlays();
    EXPECT_EQ(fakes.maskWindows.openMaskKeys(), QStringList{"website_com.apple.Safari_22"});

    m.removeMaskedWebsite("example.org");
    m.updateOverlays();
    EXPECT_TRUE(fakes.maskWindows.openMaskKeys().isEmpty());
}

TEST_F(DorvSharingTest, ChromeWindowsKeepTheirMaskBrieflyAfterLeavingTheSite)
{
    const qint64 pid = launch(chromeBundle);
    grantAutomation(chromeBundle);
    const QRect bounds(0, 0, 800, 600);
    setWindows({sharingWindow(pid, 31, bounds, "Secret board - Google Chrome")});
    DorvSharingManager &m = make();
    m.addMaskedWebsite(MaskedWebsite::make("example.org"));
    ProcessResult listing;
    listing.started = true;
    listing.exitStatus = 0;
    listing.standardOutput = "Secret board::https://board.example.org/||";
    fakes.scripts.queueResult(listing);
    m.startMasking();
    m.updateOverlays();
    runScripts();
    m.updateOverlays();
    const QString key = "website_com.google.Chrome_31";
    ASSERT_EQ(fakes.maskWindows.openMaskKeys(), QStringList{key});
    // The listing's title "Secret board" begins the window title, which leads to the masked
    // address. Chrome's strip is 85 points, so the mask is 600 - 85 = 515 high.
    EXPECT_EQ(fakes.maskWindows.openMask(key)->frame, flipped(bounds, 85));

    // The tab moves on to another site.
    ProcessResult elsewhere = listing;
    elsewhere.standardOutput = "Weather forecast::https://weather.example.com/||";
    fakes.scripts.queueResult(elsewhere);
    fakes.clock.advanceMs(600);
    // Ending the transition here sets the moment from which the delay below is counted, since the
    // clock stands still until the 250 ms step.
    m.hideTransitionOverlay();
    m.updateOverlays();
    runScripts();
    // The new title has to match the new listing. With the old title no address would be found,
    // and the test would be about an unreadable page instead of another site.
    setWindows({sharingWindow(pid, 31, bounds, "Weather forecast - Google Chrome")});
    // 250 ms after the transition the mask is still held, and at 250 + 100 = 350 ms it is gone.
    // The delay keeps a page from flashing uncovered while titles and addresses are still
    // changing.
    fakes.clock.advanceMs(250);
    m.updateOverlays();
    EXPECT_EQ(fakes.maskWindows.openMaskKeys(), QStringList{key}) << "0.25 s since the transition ended";
    fakes.clock.advanceMs(100);
    m.updateOverlays();
    EXPECT_TRUE(fakes.maskWindows.openMaskKeys().isEmpty()) << "0.35 s since the transition, mask older than 0.2 s";

    fakes.workspace.forceTerminate(fakes.workspace.runningApplications().first());
    m.updateOverlays();
    EXPECT_TRUE(fakes.maskWindows.openMaskKeys().isEmpty());
}

TEST_F(DorvSharingTest, ExtensionBrowserWindowsAreMaskedByTheirMatchedListingEntry)
{
    SimulatedBrowserService browsers;
    const qint64 pid = launch("chromium");
    browsers.connect("chromium", "chromium", pid);
    const QRect secret(0, 0, 800, 600);
    const QRect other(820, 0, 400, 600);
    const QRect unreadable(0, 620, 400, 200);
    // Builds a window holding a single tab, whose id is ten times the window's so that the two
    // cannot be confused.
    const auto window = [](qint64 id, QRect bounds, const char *title, const char *url) {
        return BrowserProtocol::Window{id, false, bounds, {{id * 10, true, QString::fromUtf8(url), QString::fromUtf8(title)}}};
    };
    browsers.setWindows("chromium", {window(1, secret, "Secret board", "https://board.example.org/"),
                                     window(2, other, "Weather", "https://weather.example.com/"),
                                     window(3, unreadable, "", "")});
    // Each window has the same bounds as its entry from the extension. The third has no address or
    // title there, so its page is unknown.
    setWindows({sharingWindow(pid, 31, secret, "Secret board - Chromium"),
                sharingWindow(pid, 32, other, "Weather - Chromium"),
                sharingWindow(pid, 33, unreadable, "Untitled - Chromium")});
    DorvSharingManager &m = maskWithExtensions(browsers, "example.org");
    QStringList masked = fakes.maskWindows.openMaskKeys();
    masked.sort();
    // An unknown page is masked as a precaution, while a page known to be another site is not.
    // Window 32 makes that difference visible.
    EXPECT_EQ(masked, (QStringList{"website_chromium_31", "website_chromium_33"}))
        << "the masked site's window, and the window whose page cannot be read";
    EXPECT_TRUE(fakes.scripts.scripts().empty());

    // The tab moves on to another site: the mask goes once it is older than 0.2 s.
    browsers.setWindows("chromium", {window(1, secret, "Forecast", "https://weather.example.com/"),
                                     window(2, other, "Weather", "https://weather.example.com/"),
                                     window(3, unreadable, "", "")});
    // The cached pages must have gone stale before a new read is made. The 400 ms after the answer
    // then outlast the delay for which a mask is held.
    fakes.clock.advanceMs(600);
    m.hideTransitionOverlay();
    m.updateOverlays();
    runScripts();
    fakes.clock.advanceMs(400);
    m.updateOverlays();
    EXPECT_EQ(fakes.maskWindows.openMaskKeys(), QStringList{"website_chromium_33"});

    // Reads stay one at a time.
    fakes.clock.advanceMs(600);
    m.updateOverlays();
    m.updateOverlays();
    // Two passes over stale pages leave one read waiting, the same rule as for scripts.
    EXPECT_EQ(fakes.scriptQueue.pendingCount(), 1);
}

// The mask lies over the page where the extension tells its size: the toolbars above it and the
// window manager's frame around the window stay in sight, and no mask reaches past the window.
TEST_F(DorvSharingTest, AnExtensionBrowsersMaskCoversThePageTheBrowserDraws)
{
    SimulatedBrowserService browsers;
    const qint64 pid = launch("firefox-esr");
    browsers.connect("firefox-esr", "firefox", pid);
    // Firefox ESR as openbox frames it: 700 by 450 where it draws, at 450, 232.
    const QRect frame(449, 212, 702, 475);
    browsers.setWindows("firefox-esr", {BrowserProtocol::Window{1, true, frame,
                                                                {{10, true, QStringLiteral("https://board.example.org/"),
                                                                  QStringLiteral("Secret board"), QSize(700, 365)}}}});
    WindowListEntry window = sharingWindow(pid, 31, frame, "Secret board — Mozilla Firefox");
    window.frame = QMargins(1, 20, 1, 5);
    setWindows({window});
    maskWithExtensions(browsers, "example.org");
    ASSERT_EQ(fakes.maskWindows.openMaskKeys(), QStringList{"website_firefox-esr_31"});
    // The page begins at 232 + 85 = 317 from the top, which puts the mask's lower edge at 900 -
    // 317 - 365 = 218. The size comes from the extension and not from a fixed strip.
    EXPECT_EQ(fakes.maskWindows.openMask("website_firefox-esr_31")->frame, flipped(QRect(450, 317, 700, 365)));
}

TEST_F(DorvSharingTest, AChromePageCannotUncoverItselfThroughItsTitle)
{
    const qint64 pid = launch(chromeBundle);
    grantAutomation(chromeBundle);
    const QRect bounds(0, 0, 800, 600);
    // Titles with the listing's separators in them; the third window is another, readable page.
    setWindows({sharingWindow(pid, 31, bounds, "A::b - Google Chrome"),
                sharingWindow(pid, 32, bounds, "Plan || board - Google Chrome"),
                sharingWindow(pid, 33, bounds, "Weather forecast - Google Chrome")});
    DorvSharingManager &m = make();
    m.addMaskedWebsite(MaskedWebsite::make("example.org"));
    // Page titles are under the page's control, and here two contain :: and ||. Split naively,
    // "Plan || board" falls apart into two pieces, yet window 32 must stay masked. The third
    // window has an ordinary title and another site, so masking all Chrome windows would fail the
    // check.
    maskWithChromeListing(m, "A::b::https://board.example.org/a||Plan || board::https://board.example.org/p||"
                             "Weather forecast::https://weather.example.com/||");
    EXPECT_EQ(fakes.maskWindows.openMaskKeys(),
              (QStringList{"website_com.google.Chrome_31", "website_com.google.Chrome_32"}));
}

TEST_F(DorvSharingTest, AListingSplitsAtTheSeparatorBeforeTheAddress)
{
    struct Case {
        const char *piece;
        const char *title;
        const char *address;
    };
    const Case cases[] = {
        {"T::draft::https://draft.example/", "T::draft", "https://draft.example/"},
        {"T::https://secret.example/", "T", "https://secret.example/"},
        {"Local::http://[::1]:8080/board", "Local", "http://[::1]:8080/board"},
        {"Search::https://find.example/?q=a::b:c", "Search", "https://find.example/?q=a::b:c"},
        {"Next::https://go.example/?to=x::http://y.example/", "Next", "https://go.example/?to=x::http://y.example/"},
        {"Re::todo: call::https://mail.example/", "Re::todo: call", "https://mail.example/"},
        {"New tab::about:blank", "New tab", "about:blank"},
        {"a::b::c", "a", "b::c"},
    };
    for (const Case &c : cases) {
        const auto listing = DorvSharingManager::parseChromeListing(QString::fromUtf8(c.piece) + "||");
        ASSERT_EQ(listing.size(), 1) << c.piece;
        EXPECT_EQ(listing[0], (QPair<QString, QString>(c.title, c.address))) << c.piece;
    }
}

TEST_F(DorvSharingTest, ATabWhoseTitleHoldsTheSeparatorLeavesAnotherWindowMasked)
{
    const qint64 pid = launch(chromeBundle);
    grantAutomation(chromeBundle);
    const QRect bounds(0, 0, 800, 600);
    setWindows({sharingWindow(pid, 31, bounds, "Team board - Google Chrome"),
                sharingWindow(pid, 32, QRect(820, 0, 400, 600), "Team board::draft - Google Chrome"),
                sharingWindow(pid, 33, QRect(0, 620, 400, 200), "Local board - Google Chrome")});
    DorvSharingManager &m = make();
    m.addMaskedWebsite(MaskedWebsite::make("secret.example"));
    m.addMaskedWebsite(MaskedWebsite::make("[::1]:8080"));
    // If the second piece were split at its first separator, its title would be "Team board" too.
    // As a later entry replaces an earlier one with the same title, the masked address would be
    // lost and window 31 uncovered. The third piece checks that an address containing :: is still
    // matched.
    maskWithChromeListing(m, "Team board::https://secret.example/||Team board::draft::https://draft.example/||"
                             "Local board::http://[::1]:8080/board||");
    EXPECT_EQ(fakes.maskWindows.openMaskKeys(),
              (QStringList{"website_com.google.Chrome_31", "website_com.google.Chrome_33"}))
        << "the window showing the masked site keeps its mask, the draft's window has none";
}

TEST_F(DorvSharingTest, FirefoxAndBraveAreReadFromTheirWindowTitles)
{
    const qint64 firefox = launch("org.mozilla.firefox");
    const qint64 brave = launch("com.brave.Browser");
    setWindows({sharingWindow(firefox, 41, QRect(0, 0, 500, 500), "Radio - Example", "Firefox"),
                sharingWindow(firefox, 42, QRect(0, 0, 500, 500), "Other", "Firefox"),
                sharingWindow(brave, 51, QRect(0, 0, 500, 500), "Brave front", "Brave Browser")});
    DorvSharingManager &m = make();
    // Two Firefox windows are listed, and the title of the first is what comes back.
    EXPECT_EQ(m.firefoxWindowTitles(), "Radio - Example");
    EXPECT_EQ(m.activeBraveURL(), "Brave front") << "without automation the front window's title";
    m.addMaskedWebsite(MaskedWebsite::make("example.org"));
    m.startMasking();
    m.updateOverlays();
    EXPECT_EQ(fakes.maskWindows.openMaskKeys(),
              (QStringList{"website_org.mozilla.firefox_41", "website_org.mozilla.firefox_42"}));
}

TEST_F(DorvSharingTest, ABrowserWhoseExtensionAnswersIsNotMaskedAgainByItsTitle)
{
    SimulatedBrowserService browsers;
    const qint64 pid = launch("firefox-esr");
    browsers.connect("firefox-esr", "firefox", pid);
    const QRect bounds(0, 0, 800, 600);
    // The title names the masked site's label, the front tab shows another site.
    browsers.setWindows("firefox-esr", {BrowserProtocol::Window{1, true, bounds,
                                                                {{10, true, "https://weather.example.com/", "Radio - Example"}}}});
    setWindows({sharingWindow(pid, 41, bounds, "Radio - Example", "Firefox")});
    DorvSharingManager &m = maskWithExtensions(browsers, "example.org");
    // By the title rule alone this window would be masked, because "Example" is the label of
    // example.org. The extension knows the real address, so the title must not be consulted as
    // well.
    EXPECT_EQ(fakes.maskWindows.openMaskKeys(), QStringList());

    // Only the address changes, the title stays the same. The mask that now appears can therefore
    // come from nothing but the tab's address.
    browsers.setWindows("firefox-esr", {BrowserProtocol::Window{1, true, bounds,
                                                                {{10, true, "https://radio.example.org/", "Radio - Example"}}}});
    // The stale pages are read again in this pass; the mask is checked after the answer has been
    // delivered and a further pass has run.
    fakes.clock.advanceMs(600);
    m.updateOverlays();
    runScripts();
    fakes.clock.advanceMs(400);
    m.updateOverlays();
    EXPECT_EQ(fakes.maskWindows.openMaskKeys(), QStringList{"website_firefox-esr_41"}) << "one mask, by its tab";
}

// MARK: - The trace

TEST_F(DorvSharingTest, TheTraceIsPrivateRefusesLinksAndRotates)
{
    TestFolder folder;
    const QString path = folder.file("dorv_sharing_debug.txt");
    DorvSharingManager &m = make(path);
    m.appendSharingDebugTrace("first");
    m.appendSharingDebugTrace("second");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Two entries end with a newline each, so the split gives two lines and an empty rest. Three
    // parts also show that the second call appended and did not overwrite.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "[12:00:00] first");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // Owner read and write, nothing for group and others: the trace may hold window titles and
    // addresses of pages the user wanted hidden.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const QString big = folder.file("big.txt");
    // One byte over 1 MiB, 1,048,577 bytes. The old content moves whole to big.txt.1, and the new
    // file holds just the five bytes of "next" and its newline.
    ASSERT_TRUE(writeFile(big, QByteArray(1024 * 1024 + 1, 'x')));
    EXPECT_TRUE(appendToTraceFile(big, "next\n"));
    EXPECT_EQ(QFileInfo(big + ".1").size(), 1024 * 1024 + 1);
    EXPECT_EQ(QFileInfo(big).size(), 5);

    const QString target = folder.file("target.txt");
    ASSERT_TRUE(writeFile(target, "keep\n"));
    // A link at the trace's path could redirect the writing to any file the user may change. The
    // append is refused, and the target keeps its five bytes; following the link would have made
    // them ten.
    const QString link = folder.file("link.txt");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    EXPECT_FALSE(appendToTraceFile(link, "evil\n"));
    EXPECT_EQ(QFileInfo(target).size(), 5);
}

} // namespace
