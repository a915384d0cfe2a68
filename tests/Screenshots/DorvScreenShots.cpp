// The eye-break screens: the break overlay, the settings page's sections, the deep-focus apps
// sheet and the preview card, on simulated services and a fixed clock.

#include "Core/Managers/DorvScreen/DorvScreenManager.h"
#include "Core/Managers/Shell/MacPermissionsManager.h"
#include "Platform/Desktop/AutomationConsent.h"
#include "Platform/Desktop/UserNotifications.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Screenshots/ScreenshotSupport.h"
#include "Views/DorvScreen/DeepFocusAppsSheetModel.h"
#include "Views/DorvScreen/DorvScreenOverlayModel.h"
#include "Views/DorvScreen/DorvScreenSettingsViewModel.h"

#include <QQuickItem>

using namespace screenshots;
using namespace std::chrono_literals;

namespace {

// Holds everything an eye-break scene needs, on simulated time. The order of the members matters:
// the permissions manager and the loop refer to members above them, and the break manager is
// destroyed first.
struct EyeBreakShotRig {
    // A fixed time makes the shots repeatable. The overlay scene advances 3 seconds, to 09:41:03
    // at most, so its clock text still reads 09:41.
    SimulatedClock clock{QDateTime(QDate(2026, 3, 2), QTime(9, 41), QTimeZone::utc())};
    SimulatedMainLoop loop{&clock};
    MemoryPreferences preferences;
    SimulatedWorkspace workspace;
    SimulatedAutomationConsent consent;
    ManualSerialQueue utility{QStringLiteral("utility")};
    // Takes the four services by reference, so they have to be declared above it.
    MacPermissionsManager permissions{workspace, consent, loop, utility};
    std::unique_ptr<DorvScreenManager> manager;

    // The callback changes the default settings before the manager receives them. Scenes that pass
    // nothing get the defaults.
    explicit EyeBreakShotRig(std::function<void(DorvScreenSettings &)> adjust = {})
    {
        DorvScreenSettings settings;
        // Calling an empty std::function throws, and the default argument is empty.
        if (adjust)
            adjust(settings);
        manager = std::make_unique<DorvScreenManager>(preferences, loop);
        manager->setSettings(settings);
        // Granted from the start, so that only the Smart Pause scene, which takes it away again,
        // shows the permission hint.
        permissions.setScreenRecordingGranted(true);
    }
};

// Sets the view's "model" property. Only the pointer is wrapped, so the caller must keep the model
// alive until render returns.
QVariantMap withModel(QObject *model)
{
    return {{QStringLiteral("model"), QVariant::fromValue(model)}};
}

// Pages is listed twice with the same id on purpose: the sheet scene expects two rows for it, so
// removing the repeated entry would break that count.
QList<DeepFocusApp> fixtureApps()
{
    return {{QStringLiteral("Calendar"), QStringLiteral("org.gnome.Calendar"), std::nullopt},
            {QStringLiteral("Firefox"), QStringLiteral("firefox-esr"), std::nullopt},
            {QStringLiteral("Pages"), QStringLiteral("com.apple.iWork.Pages"), std::nullopt},
            {QStringLiteral("Pages"), QStringLiteral("com.apple.iWork.Pages"), std::nullopt},
            {QStringLiteral("Text Editor"), QStringLiteral("org.gnome.TextEditor"), std::nullopt},
            {QStringLiteral("Zoom"), QStringLiteral("us.zoom.xos"), std::nullopt},
            {QStringLiteral("iTerm"), QStringLiteral("com.googlecode.iterm2"), std::nullopt}};
}

} // namespace

DORV_SCREENSHOT_SET(dorvScreenOverlay)
{
    // Runs the same break with and without skipping, so each text tied to skipping is checked both
    // as present and as absent.
    for (const bool allowSkip : {true, false}) {
        EyeBreakShotRig rig([allowSkip](DorvScreenSettings &s) { s.allowSkip = allowSkip; });
        rig.manager->triggerBreakNow();
        // A break lasts 20 seconds by default. After 3 of them 17 are left, which the overlay
        // shows as the separate texts "00" and "17".
        rig.loop.advance(3s);
        // Created once the break is running and the time has moved on, so it starts from the state
        // to be shown.
        DorvScreenOverlayModel overlay(*rig.manager, rig.clock);
        const QString name =
            allowSkip ? QStringLiteral("dorv-screen-overlay") : QStringLiteral("dorv-screen-overlay-no-skip");
        // Only the skip button and its Esc hint depend on the setting; the lock button must be
        // there in both runs.
        render(context,
               Shot{name,
                    QStringLiteral("DorvScreenOverlayView { }"),
                    withModel(&overlay),
                    800,
                    {},
                    texts(name, {{QStringLiteral("Give your eyes a break"), 1},
                                 {QStringLiteral("Look at something 20 feet away until the countdown is over"), 1},
                                 {QStringLiteral("Current time is 09:41"), 1},
                                 {QStringLiteral("00"), 1},
                                 {QStringLiteral("17"), 1},
                                 {QStringLiteral("Skip"), allowSkip ? 1 : 0},
                                 {QStringLiteral("Press Esc twice to skip"), allowSkip ? 1 : 0},
                                 {QStringLiteral("Lock Screen"), 1}}),
                    QSize(1280, 720)});
    }
}

namespace {

// One section of the eye-break page, 1000 x 700.
void renderEyeBreakPage(Context &context, const QString &name, const QString &section,
                        const std::function<void(EyeBreakShotRig &)> &setUp,
                        const QList<std::pair<QString, int>> &expected)
{
    EyeBreakShotRig rig;
    // Starts the countdown before time moves; without it the 61 seconds would not bring the next
    // break closer.
    rig.manager->start();
    // 20 minutes are 1200 seconds, and 1200 - 61 = 1139, which is 18:59. Going one second past the
    // full minute shows that the card rounds up, to 19:00.
    rig.loop.advance(61s);
    // Runs after the countdown has begun and before the view model exists, so the model is built
    // on the changed state. An empty function leaves the running state as it is.
    if (setUp)
        setUp(rig);
    // Holds plain pointers into the rig. It is declared after the rig, so it is destroyed first.
    DorvScreenSettingsViewModel model(
        DorvScreenSettingsViewModel::Services{rig.manager.get(), &rig.permissions, nullptr, &rig.workspace});
    // Chosen before rendering, so the page opens on this section and the expected texts are those
    // of that section.
    model.setSelectedSection(section);
    renderWithNarrowest(context, Shot{name,
                                      QStringLiteral("DorvScreenSettingsView { }"),
                                      withModel(&model),
                                      800,
                                      {},
                                      texts(name, expected),
                                      QSize(1000, 700)});
}

} // namespace

DORV_SCREENSHOT_SET(dorvScreenGeneral)
{
    // No set-up step, so this is the countdown as the helper leaves it, with the default interval
    // and break length in the summary line.
    renderEyeBreakPage(context, QStringLiteral("dorv-screen-general-active"), QStringLiteral("General"), {},
                       {{QStringLiteral("Dorv Screen"), 1},
                        {QStringLiteral("Dorv screen every 20 minutes for 20 seconds"), 1},
                        {QStringLiteral("Active"), 1},
                        {QStringLiteral("Next break in:"), 1},
                        // 18:59 left: the card shows the minute it is in.
                        {QStringLiteral("19:00"), 1},
                        {QStringLiteral("Pause"), 1},
                        {QStringLiteral("Test Break"), 1}});
    // The reason handed to the manager is shown as it is. The countdown label must be gone while
    // paused, and the button offers to resume.
    renderEyeBreakPage(
        context, QStringLiteral("dorv-screen-general-paused"), QStringLiteral("General"),
        [](EyeBreakShotRig &rig) { rig.manager->pauseForReason(QStringLiteral("In a meeting or call")); },
        {{QStringLiteral("Paused"), 1},
         {QStringLiteral("In a meeting or call"), 1},
         {QStringLiteral("Next break in:"), 0},
         {QStringLiteral("Resume"), 1}});
}

DORV_SCREENSHOT_SET(dorvScreenSmartPause)
{
    // Withdraws the permission that the rig grants. The hint then stands next to the meeting
    // detection with a button to enable it, while the other Smart Pause options stay on the page.
    renderEyeBreakPage(
        context, QStringLiteral("dorv-screen-smart-pause-hint"), QStringLiteral("Smart Pause"),
        [](EyeBreakShotRig &rig) { rig.permissions.setScreenRecordingGranted(false); },
        {{QStringLiteral("Smart Pause"), 2},
         {QStringLiteral("Meetings or Calls"), 1},
         {QStringLiteral("Options..."), 1},
         {QStringLiteral("Needs Screen Recording permission — the desktop hides the window titles this detection reads."), 1},
         {QStringLiteral("Enable"), 1},
         {QStringLiteral("Intelligently pauses or resumes timers when you step away"), 1}});
}

DORV_SCREENSHOT_SET(dorvScreenAppearance)
{
    // The preview on this page shows the full default break length, 20 seconds, and not a running
    // countdown.
    renderEyeBreakPage(context, QStringLiteral("dorv-screen-appearance"), QStringLiteral("Appearance"), {},
                       {{QStringLiteral("Break Screen Title"), 1},
                        {QStringLiteral("Look at something 20 feet away"), 1},
                        {QStringLiteral("00:20"), 1}});
}

// No notification server answers: the banner says so. Its button opens the desktop's
// notification settings where a settings program is there, and is not shown where none is.
DORV_SCREENSHOT_SET(dorvScreenNotifications)
{
    for (const bool settingsProgram : {true, false}) {
        renderEyeBreakPage(context,
                           settingsProgram ? QStringLiteral("dorv-screen-notifications-banner")
                                           : QStringLiteral("dorv-screen-notifications-banner-no-settings"),
                           QStringLiteral("Notifications"),
                           [settingsProgram](EyeBreakShotRig &rig) {
                               // Decides whether a settings program can be opened, and with it
                               // whether the banner has its button.
                               rig.workspace.setOpensURLs(settingsProgram);
                               // This status is what brings up the banner. The sound and advance
                               // notice settings must stay visible below it in both runs.
                               rig.permissions.setNotificationsStatus(UserNotificationAuthorizationStatus::denied);
                           },
                           {{QStringLiteral("Notifications Are Turned Off"), 1},
                            {QStringLiteral("No notification server answers, so break alerts can't be shown. Start "
                                            "one (your desktop's own, or dunst or mako), then check again."),
                             1},
                            {QStringLiteral("Open Settings"), settingsProgram ? 1 : 0},
                            {QStringLiteral("Play sound on break"), 1},
                            {QStringLiteral("Notify before break"), 1},
                            {QStringLiteral("Notification advance time"), 1}});
    }
}

DORV_SCREENSHOT_SET(dorvScreenSheet)
{
    // Stands in for the stored selection, with Pages already chosen. The sheet model's lambdas
    // refer to this variable, so it has to be declared before the model and outlive it.
    QStringList bundleIds{QStringLiteral("com.apple.iWork.Pages")};
    // The arguments are the functions that read and write the selection, the source of installed
    // apps, and the runner for the scan. This runner scans and delivers in the same call, so the
    // list is not left waiting for a background thread when the shot is taken.
    DeepFocusAppsSheetModel sheet({[&] { return bundleIds; }, [&](const QStringList &ids) { bundleIds = ids; }},
                                  fixtureApps,
                                  [](DeepFocusAppsSheetModel::Scan scan, auto deliver) { deliver(scan()); });
    // Two rows for Pages are expected because entries with the same id are not merged.
    render(context, Shot{QStringLiteral("dorv-screen-deep-focus-sheet"),
                         QStringLiteral("DeepFocusAppsSheet { }"),
                         withModel(&sheet),
                         800,
                         {},
                         texts(QStringLiteral("dorv-screen-deep-focus-sheet"), {{QStringLiteral("Deep Focus Apps"), 1},
                                                                                {QStringLiteral("Done"), 1},
                                                                                {QStringLiteral("Pages"), 2},
                                                                                {QStringLiteral("Zoom"), 1}}),
                         QSize(400, 500)});
    // The sheet as Smart Pause's Options... opens it, in a window 400 wide.
    {
        EyeBreakShotRig page;
        DorvScreenSettingsViewModel model(
            DorvScreenSettingsViewModel::Services{page.manager.get(), &page.permissions, nullptr, &page.workspace});
        // The options button that opens this sheet belongs to the Smart Pause section, so that
        // section has to be the selected one.
        model.setSelectedSection(QStringLiteral("Smart Pause"));
        // Overrides makeSheetModel to hand out the model built above, so the page shows the
        // fixture apps and not a list of its own. The sheet is opened by setting its property once
        // the page exists.
        renderSheetAtFourHundred(context,
                                 Shot{QStringLiteral("dorv-screen-deep-focus-sheet"),
                                      QStringLiteral("DorvScreenSettingsView { property var sheetModel\n"
                                                     "  makeSheetModel: function() { return sheetModel } }"),
                                      {{QStringLiteral("model"), QVariant::fromValue(&model)},
                                       {QStringLiteral("sheetModel"), QVariant::fromValue<QObject *>(&sheet)}},
                                      800,
                                      [](QQuickItem *root) { root->setProperty("showDeepFocusAppsSheet", true); },
                                      {}});
    }
    // This rig only supplies the default settings; nothing is started and no time passes.
    EyeBreakShotRig rig;
    // The card takes its title from the settings, so the default title must be the same sentence
    // that the break overlay shows, next to the default length of 20 seconds.
    render(context, Shot{QStringLiteral("dorv-screen-preview"),
                         QStringLiteral("DorvScreenPreviewCard { }"),
                         {{QStringLiteral("title"), rig.manager->settings().customTitle}},
                         300,
                         {},
                         texts(QStringLiteral("dorv-screen-preview"),
                               {{QStringLiteral("Give your eyes a break"), 1}, {QStringLiteral("00:20"), 1}}),
                         QSize(300, 180)});
}
