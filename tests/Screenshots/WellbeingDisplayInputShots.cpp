// The grayscale and input-lock tabs, on simulated displays, filter, event tap and a fixed clock.

#include "Core/Managers/DorvColor/DorvColorManager.h"
#include "Core/Managers/DorvInput/DorvInputManager.h"
#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Core/Models/DorvColorSchedule.h"
#include "Platform/Desktop/AccessibilityTrust.h"
#include "Platform/Desktop/Alerts.h"
#include "Platform/Desktop/ColorFilter.h"
#include "Platform/Desktop/DisplayTransferTables.h"
#include "Platform/Desktop/EventTap.h"
#include "Platform/Runtime/Calendar.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Screenshots/ScreenshotSupport.h"
#include "Views/DorvColor/DorvColorSettingsView.h"
#include "Views/DorvInput/DorvInputSettingsView.h"
#include "Views/Kit/TrayPresence.h"

#include <QQuickItem>

using namespace screenshots;

namespace {

// Tuesday 3 March 2026, 23:00 UTC: inside a weekday window over midnight.
const QDateTime wellbeingShotTime(QDate(2026, 3, 3), QTime(23, 0), QTimeZone::utc());

// Members are built in the order they are declared and destroyed in reverse, so the clock is there
// before the loop that takes its address, and the view model goes before the manager it was given.
// Moving a member up past one it is built from would hand over an object that does not exist yet.
struct ColorShotRig {
    SimulatedClock clock{wellbeingShotTime};
    SimulatedMainLoop loop{&clock};
    MemoryPreferences preferences;
    SimulatedDisplayTransferTables displays;
    SimulatedColorFilter filter;
    DorvColorManager manager{{preferences, clock, loop, nullptr, displays, filter}};
    DorvColorSettingsView model{manager, clock};
};

// The same order rule holds here: trust comes before the accessibility manager built on it, and
// both come before the input manager and the view model, which share that one accessibility
// manager.
struct InputShotRig {
    SimulatedClock clock{wellbeingShotTime};
    SimulatedMainLoop loop{&clock};
    MemoryPreferences preferences;
    SimulatedAccessibilityTrust trust;
    AccessibilityManager accessibility{trust};
    SimulatedEventTap tap;
    SimulatedAlerts alerts;
    DorvInputManager manager{{preferences, clock, loop, tap, &accessibility}};
    DorvInputSettingsView model{manager, accessibility, alerts, loop};

    // The argument reaches the trust member at its declared place, before the accessibility
    // manager is built. The refresh runs in the body, when the input manager and the view model
    // already exist.
    explicit InputShotRig(bool trusted) : trust(trusted) { accessibility.refresh(); }
};

} // namespace

// Each picture has its own block and its own rig, so settings made for one cannot reach the next.
// The view gets a bare pointer to the rig's model, so the rig has to outlive the render call. The
// number beside a text is how often it must appear, and 0 means it must not appear.
DORV_SCREENSHOT_SET(wellbeing_display_input)
{
    {
        ColorShotRig rig;
        // The rig is left as built, so this is the state with the schedule off. The zero counts
        // for "Start" and "Spans midnight" hold the view to hiding the time controls until a
        // schedule is enabled.
        renderWithNarrowest(
            context, Shot{QStringLiteral("dorv-color-off"),
                          QStringLiteral("DorvColorSettingsView { }"),
                          {{QStringLiteral("model"), QVariant::fromValue(&rig.model)}},
                          600,
                          {},
                          both(background(QStringLiteral("dorv-color-off")),
                               texts(QStringLiteral("dorv-color-off"),
                                     {{QStringLiteral("Dorv Color"), 1},
                                      {QStringLiteral("Force your display to grayscale to reduce distractions."), 1},
                                      {QStringLiteral("Display Mode"), 1},
                                      {QStringLiteral("Color — normal display"), 1},
                                      {QStringLiteral("Off"), 1},
                                      {QStringLiteral("Grayscale Mode"), 1},
                                      {QStringLiteral("Schedule"), 1},
                                      {QStringLiteral("Start"), 0},
                                      {QStringLiteral("Spans midnight"), 0}}))});
    }
    {
        ColorShotRig rig;
        // Works on a copy of the manager's schedule, so the start and end times keep their
        // defaults. The "Spans midnight" text expected below therefore depends on those defaults
        // crossing midnight.
        DorvColorSchedule s = rig.manager.schedule();
        s.isEnabled = true;
        s.repeatMode = DorvColorRepeatMode::weekly;
        // Days count from 0 for Sunday, as the button names day.0 and day.1 below show, so this is
        // Monday to Friday. The fixed clock stands on a Tuesday, day 2, at 23:00, which is why the
        // schedule is expected to be active.
        s.selectedDays = {1, 2, 3, 4, 5};
        // The simulated loop is not advanced between this call and the render, so the checks
        // expect grayscale to follow from setting the schedule, without waiting for a timer.
        rig.manager.setSchedule(s);
        // The day buttons carry single letters, so "S" is expected twice, for Sunday and Saturday,
        // and "T" twice, for Tuesday and Thursday.
        render(context,
               Shot{QStringLiteral("dorv-color-weekly-active"),
                    QStringLiteral("DorvColorSettingsView { }"),
                    {{QStringLiteral("model"), QVariant::fromValue(&rig.model)}},
                    600,
                    {},
                    both(texts(QStringLiteral("dorv-color-weekly-active"),
                               {{QStringLiteral("Grayscale — colors are disabled"), 1},
                                {QStringLiteral("Active"), 1},
                                {QStringLiteral("Start"), 1},
                                {QStringLiteral("End"), 1},
                                {QStringLiteral("Spans midnight"), 1},
                                {QStringLiteral("Repeat"), 1},
                                {QStringLiteral("Weekly"), 1},
                                {QStringLiteral("Select Days"), 1},
                                {QStringLiteral("S"), 2},
                                {QStringLiteral("T"), 2},
                                {QStringLiteral("Schedule is currently active — grayscale is on"), 1}}),
                         [](QQuickItem *root, const QImage &image) {
                             // Reads the flag through the root item's own model property, so it
                             // tests the object the view is bound to.
                             check(root->property("model").value<QObject *>()->property("isGrayscale").toBool(),
                                   QStringLiteral("dorv-color-weekly-active: grayscale on"));
                             QQuickItem *monday = findItem(root, QStringLiteral("dorvColor.day.1"));
                             QQuickItem *sunday = findItem(root, QStringLiteral("dorvColor.day.0"));
                             check(monday && sunday, QStringLiteral("dorv-color-weekly-active: day buttons"));
                             // A button that was not found has already been reported, and this
                             // guard keeps the pixel checks from using a null item.
                             if (monday && sunday) {
                                 // Takes a point 6 in from the left and 18 down in the button's
                                 // own coordinates and maps it to the scene. The result is used
                                 // directly as an image pixel, which holds only while the picture
                                 // is taken at scale 1 from the scene's origin.
                                 const QPoint m = monday->mapToScene(QPointF(6, 18)).toPoint();
                                 const QPoint su = sunday->mapToScene(QPointF(6, 18)).toPoint();
                                 check(nearColor(image.pixel(m), 239, 108, 59, 20),
                                       QStringLiteral("dorv-color-weekly-active: Monday selected in the accent"));
                                 // The wider tolerance makes this check stricter than the one for
                                 // Monday. A shade 30 away from the accent would fail both: too
                                 // far off to count as selected, too close to count as not
                                 // selected.
                                 check(!nearColor(image.pixel(su), 239, 108, 59, 40),
                                       QStringLiteral("dorv-color-weekly-active: Sunday not selected"));
                             }
                         })});
    }
    {
        InputShotRig rig(false);
        // Without trust the permission card has to appear while the rest of the tab, "Start
        // Dorving" included, stays on show. Both "5s" and the sentence about 5 seconds come from
        // the default hold time, as no settings are changed here.
        renderWithNarrowest(
            context, Shot{QStringLiteral("dorv-input-no-trust"),
                          QStringLiteral("DorvInputSettingsView { }"),
                          {{QStringLiteral("model"), QVariant::fromValue(&rig.model)}},
                          600,
                          {},
                          both(background(QStringLiteral("dorv-input-no-trust")),
                               texts(QStringLiteral("dorv-input-no-trust"),
                                     {{QStringLiteral("Dorv Input (Child"), 1},
                                      {QStringLiteral("Accessibility Permission Required"), 1},
                                      {QStringLiteral("This feature needs Accessibility permission to function."), 1},
                                      {QStringLiteral("Grant Permission"), 1},
                                      {QStringLiteral("Dorv Trackpad & Mouse"), 1},
                                      {QStringLiteral("Put App in Background"), 1},
                                      {QStringLiteral("Menu Bar Shortcut"), 1},
                                      {QStringLiteral("Input Allowed"), 1},
                                      {QStringLiteral("Click Start to begin dorving"), 1},
                                      {QStringLiteral("Start Dorving"), 1},
                                      {QStringLiteral("How to Unlock"), 1},
                                      {QStringLiteral("5s"), 1},
                                      {QStringLiteral("Press and hold both shift keys simultaneously for 5 "
                                                      "seconds to unlock input."),
                                       1}}))});
    }
    for (const bool trayShown : {true, false}) {
        // With "Menu Bar Shortcut" on in the settings: where a tray shows the item it reads on;
        // without one it is off and disabled, and says why.
        InputShotRig rig(true);
        DorvInputSettings settings;
        settings.showInMenuBar = true;
        rig.manager.setSettings(settings);
        // The source is static and so shared by all rigs. The lambda captures the flag by value,
        // so it does not depend on the loop variable staying alive.
        TrayPresence::setSource([trayShown] { return trayShown; });
        const QString name = trayShown ? QStringLiteral("dorv-input-tray") : QStringLiteral("dorv-input-no-tray");
        // The explanation is expected once without a tray and not at all with one. The trackpad
        // switch must read the same in both passes, which shows that a missing tray affects the
        // menu bar switch alone.
        renderWithNarrowest(
            context,
            Shot{name, QStringLiteral("DorvInputSettingsView { }"),
                 {{QStringLiteral("model"), QVariant::fromValue(&rig.model)}}, 600, {},
                 both(texts(name, {{QStringLiteral("Menu Bar Shortcut"), 1},
                                   {QStringLiteral("Not available on this desktop: No system tray runs here, so "
                                                   "Dorv's tray menu is not shown."),
                                    trayShown ? 0 : 1}}),
                      both(switchReads(name, QStringLiteral("dorvInput.menuBarSwitch"), trayShown, trayShown),
                           switchReads(name, QStringLiteral("dorvInput.trackpadSwitch"), true, true)))});
        // Clears the shared source at the end of each pass, or the last pass's answer of no tray
        // would carry over into later pictures.
        TrayPresence::setSource(nullptr);
        // Reads the manager's settings after the render: showing the switch as off must not write
        // that value back over the user's choice.
        check(rig.manager.settings().showInMenuBar, name + QStringLiteral(": the stored setting stays on"));
    }
    {
        // Trust is granted here, so the lock can start and the permission text is expected zero
        // times.
        InputShotRig rig(true);
        rig.tap.setPointerLocation(QPointF(500, 350));
        rig.manager.startDorving();
        TappedEvent left;
        left.type = 12;
        left.keyCode = DorvInputManager::leftShiftKeyCode;
        left.keyDown = true;
        left.flags = TappedEvent::shiftFlag;
        // Copied only after the left event is complete, so both carry the same type, key state and
        // shift flag and differ in key code alone.
        TappedEvent right = left;
        right.keyCode = DorvInputManager::rightShiftKeyCode;
        // Both keys are reported down and no release is sent, so the hold is still running when
        // the picture is taken.
        rig.tap.send(left);
        rig.tap.send(right);
        // Runs what the two key events queued before any time passes, so the hold is counted from
        // the starting time.
        rig.loop.runPending();
        // 2100 ms of the default 5000 ms hold is 0.42, the "42%" expected below. A change to the
        // default hold time changes that figure, and 5000 ms or more here would complete the hold.
        rig.loop.advance(std::chrono::milliseconds(2100));
        render(context, Shot{QStringLiteral("dorv-input-unlocking"),
                             QStringLiteral("DorvInputSettingsView { }"),
                             {{QStringLiteral("model"), QVariant::fromValue(&rig.model)}},
                             600,
                             {},
                             texts(QStringLiteral("dorv-input-unlocking"),
                                   {{QStringLiteral("Accessibility Permission Required"), 0},
                                    {QStringLiteral("Input Dorved"), 1},
                                    {QStringLiteral("Hold both shift keys to unlock"), 1},
                                    {QStringLiteral("Unlocking..."), 1},
                                    {QStringLiteral("42%"), 1},
                                    {QStringLiteral("Stop Dorving"), 1}})});
    }
}
