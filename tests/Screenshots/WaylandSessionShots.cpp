// The screens whose features a Wayland desktop keeps from working, each saying so, on a
// simulated Wayland session and a fixed clock.

#include "Core/Managers/DorvColor/DorvColorManager.h"
#include "Core/Managers/DorvInput/DorvInputManager.h"
#include "Core/Managers/DorvScreen/DorvScreenManager.h"
#include "Core/Managers/DorvSharing/DorvSharingManager.h"
#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Core/Managers/Shell/MacPermissionsManager.h"
#include "Core/Managers/Support/DorvSharingFakes.h"
#include "Core/Models/DorvColorSchedule.h"
#include "Platform/Desktop/AccessibilityTrust.h"
#include "Platform/Desktop/Alerts.h"
#include "Platform/Desktop/ColorFilter.h"
#include "Platform/Desktop/DisplayTransferTables.h"
#include "Platform/Desktop/EventTap.h"
#include "Platform/Media/ScreenCasts.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Session/DesktopSession.h"
#include "Platform/Session/SessionFeatures.h"
#include "Screenshots/ScreenshotSupport.h"
#include "Views/DorvColor/DorvColorSettingsView.h"
#include "Views/DorvInput/DorvInputSettingsView.h"
#include "Views/DorvScreen/DorvScreenSettingsViewModel.h"
#include "Views/DorvSharing/DorvSharingSettingsViewModel.h"
#include "Views/Schedule/MacAddScheduleViewModel.h"

#include <QQuickItem>

using namespace screenshots;

namespace {

// A fixed instant in UTC, so that what the pages derive from the time does not vary with the day
// or the machine's time zone.
const QDateTime waylandShotTime(QDate(2026, 3, 3), QTime(23, 0), QTimeZone::utc());

// Describes a Wayland session with XWayland and leaves the list of protocols at its default. The
// Smart Pause shots add protocols to a copy of it to get the second kind of desktop.
SessionDescription waylandShotSession()
{
    SessionDescription session;
    session.kind = SessionDescription::Kind::wayland;
    session.hasXWayland = true;
    return session;
}

// Puts a model under the name its QML view looks it up by: "model" for the settings views, "form"
// for the schedule view. The variant holds a plain pointer and does not own the object, so the
// model has to stay alive until render() is done.
QVariantMap waylandShotModel(const char *name, QObject *model)
{
    return {{QString::fromLatin1(name), QVariant::fromValue(model)}};
}

// The named items are there and disabled.
Checks waylandDisabled(const QString &name, const QStringList &objectNames)
{
    // Both arguments are copied into the check, since it runs after this function has returned.
    return [name, objectNames](QQuickItem *root, const QImage &) {
        for (const QString &objectName : objectNames) {
            QQuickItem *item = findItem(root, objectName);
            // An item that is not found fails instead of being skipped, so a renamed object cannot
            // make the check pass unnoticed. isEnabled() also reflects the parents, so a control
            // inside a disabled container counts as disabled.
            check(item && !item->isEnabled(), name + QStringLiteral(": ") + objectName + QStringLiteral(" disabled"));
        }
    };
}

} // namespace

// Each shot builds its own clock, preferences, managers and model in its own scope, so nothing
// carries over and the blocks can be reordered. Only the session description is shared, and it is
// const.
DORV_SCREENSHOT_SET(waylandSession)
{
    const SessionDescription session = waylandShotSession();
    {
        SimulatedClock clock{waylandShotTime};
        SimulatedMainLoop loop{&clock};
        MemoryPreferences preferences;
        SimulatedDisplayTransferTables displays;
        SimulatedColorFilter filter;
        // The manager is given no session and so accepts grayscale and the schedule below. It is
        // the view model that learns about Wayland, and the page must not present the manager's
        // state as working.
        DorvColorManager manager{{preferences, clock, loop, nullptr, displays, filter}};
        DorvColorSettingsView model{manager, clock};
        manager.setGrayscale(true);
        // Read, changed and stored back, so the schedule keeps its other values and only becomes
        // enabled.
        DorvColorSchedule schedule = manager.schedule();
        schedule.isEnabled = true;
        manager.setSchedule(schedule);
        // Set last, when grayscale and the schedule are already on: the page has to show the
        // limitation over existing state, not just over a fresh start.
        model.setSession(session);
        const QString name = QStringLiteral("wayland-dorv-color");
        // The zero counts matter most here. Grayscale was requested and the schedule enabled, yet
        // neither "Active" nor the line about the active schedule may appear; the page has to say
        // that the display is normal.
        render(context,
               Shot{name, QStringLiteral("DorvColorSettingsView { }"), waylandShotModel("model", &model), 600, {},
                    both(both(background(name),
                              texts(name, {{QStringLiteral("Not available on this desktop"), 1},
                                           {sessionLimitation(session, SessionFeature::grayscale), 1},
                                           {QStringLiteral("Not available"), 1},
                                           {QStringLiteral("Active"), 0},
                                           {QStringLiteral("Color — normal display"), 1},
                                           {QStringLiteral("Schedule is currently active — grayscale is on"), 0}})),
                         waylandDisabled(name, {QStringLiteral("dorvColor.grayscaleSwitch"),
                                                QStringLiteral("dorvColor.scheduleSwitch")}))});
    }
    {
        SimulatedClock clock{waylandShotTime};
        SimulatedMainLoop loop{&clock};
        MemoryPreferences preferences;
        // Trust is granted, so the permission cannot be the reason for the disabled controls; the
        // desktop is the only obstacle left.
        SimulatedAccessibilityTrust trust{true};
        AccessibilityManager accessibility{trust};
        // Has the manager read the simulated trust before the input manager and the view model are
        // built on it.
        accessibility.refresh();
        SimulatedEventTap tap;
        SimulatedAlerts alerts;
        // The same accessibility object goes to the manager by address and to the view model by
        // reference, so the two cannot disagree about the permission.
        DorvInputManager manager{{preferences, clock, loop, tap, &accessibility}};
        DorvInputSettingsView model{manager, accessibility, alerts, loop};
        model.setSession(session);
        const QString name = QStringLiteral("wayland-dorv-input");
        // The start button and the three switches must all be disabled, and the page must name the
        // desktop as the reason, not a permission the user could go and grant.
        render(context, Shot{name, QStringLiteral("DorvInputSettingsView { }"), waylandShotModel("model", &model), 600,
                             {},
                             both(texts(name, {{QStringLiteral("Not available on this desktop"), 1},
                                               {sessionLimitation(session, SessionFeature::inputLock), 1},
                                               {QStringLiteral("Input lock is not available on this desktop"), 1},
                                               {QStringLiteral("Accessibility Permission Required"), 0}}),
                                  waylandDisabled(name, {QStringLiteral("dorvInput.startStop"),
                                                         QStringLiteral("dorvInput.trackpadSwitch"),
                                                         QStringLiteral("dorvInput.hideSwitch"),
                                                         QStringLiteral("dorvInput.menuBarSwitch")}))});
    }
    {
        DorvSharingFakes fakes;
        // Refused on purpose. Normally a reason to ask for permission, here it must not lead to a
        // prompt: both permission texts are expected 0 times, because granting it would not make
        // masking work.
        fakes.permissions.setScreenRecordingGranted(false);
        DorvSharingManager manager{fakes.services()};
        // The services are held as pointers, so the fakes and the manager are declared before the
        // model and outlive it.
        DorvSharingSettingsViewModel::Services s;
        s.manager = &manager;
        s.permissions = &fakes.permissions;
        s.accessibility = &fakes.accessibility;
        s.workspace = &fakes.workspace;
        // Agrees with the refused permission above, so both sources the model can ask give the
        // same answer.
        s.preflightScreenCapture = [] { return false; };
        // This model gets its session through the services at construction, where the colour and
        // input models take it through setSession() afterwards.
        s.session = session;
        DorvSharingSettingsViewModel model(s);
        const QString name = QStringLiteral("wayland-dorv-sharing");
        render(context,
               Shot{name,
                    QStringLiteral("DorvSharingSettingsView { }"),
                    waylandShotModel("model", &model),
                    800,
                    {},
                    both(texts(name, {{QStringLiteral("Not available on this desktop"), 1},
                                      {sessionLimitation(session, SessionFeature::screenShareMasks), 1},
                                      {QStringLiteral("Screen Recording Permission Required"), 0},
                                      {QStringLiteral("Grant Permission"), 0},
                                      {QStringLiteral("Privacy Masking Off"), 1}}),
                         both(both(waylandDisabled(name, {QStringLiteral("dorvSharing.startStop")}),
                                   // Disabled, the prominent button loses its orange fill.
                                   [name](QQuickItem *root, const QImage &image) {
                                       // The fill is looked up inside the button, not from the
                                       // root, so that a fill of the same name in another button
                                       // is not taken for this one.
                                       QQuickItem *button = findItem(root, QStringLiteral("dorvSharing.startStop"));
                                       QQuickItem *fill = button ? findItem(button, QStringLiteral("kitButton.fill"))
                                                                 : nullptr;
                                       // Judged by opacity, not by hue: a solid fill has an alpha
                                       // of 1.0 and fails, a tint of 0.05 passes. A missing fill
                                       // fails as well.
                                       check(fill && fill->property("color").value<QColor>().alphaF() < 0.1,
                                             name + QStringLiteral(": Start Masking is a faint bezel"));
                                       // The fill check above has already failed in this case, as
                                       // there is no fill without a button; without the return,
                                       // the mapping below would use a null pointer.
                                       if (!button)
                                           return;
                                       // Despite the name, only the height is centred: the point
                                       // lies 12 units from the left edge, at (12, 20) in a button
                                       // 40 high. The scene position is used directly as a pixel
                                       // position, which holds as long as the image has one pixel
                                       // per scene unit.
                                       const QPointF centre = button->mapToScene(
                                           QPointF(12, button->height() / 2));
                                       const QColor shown = image.pixelColor(centre.toPoint());
                                       // Dark and nearly neutral. A grey such as (50, 48, 45)
                                       // passes with 50 < 80 and a difference of 5. A bright
                                       // orange such as (255, 140, 0) fails on both counts, and a
                                       // dark one such as (70, 40, 10) still fails on the
                                       // difference of 60.
                                       check(shown.red() < 80 && qAbs(shown.red() - shown.blue()) < 20,
                                             name + QStringLiteral(": Start Masking drawn grey, not orange: ") +
                                                 shown.name());
                                   }),
                              // Screen casts and microphones are still watched, but no mask can be
                              // shown: the switch that starts them is off and disabled, and says so.
                              [name](QQuickItem *root, const QImage &) {
                                  // Both properties are needed: a switch that is disabled but
                                  // still drawn as on would suggest that detection is masking
                                  // apps.
                                  QQuickItem *item = findItem(root, QStringLiteral("dorvSharing.autoDetect"));
                                  check(item && !item->isEnabled() && !item->property("checked").toBool(),
                                        name + QStringLiteral(": dorvSharing.autoDetect disabled and off"));
                                  // texts() returns a check, which is called here on the spot with
                                  // the same root. It gets an empty image, so only checks that
                                  // look at the items, not at pixels, can be run this way.
                                  texts(name, {{QStringLiteral("Dorv sees when your screen is shared but cannot "
                                                               "mask apps on this desktop"),
                                                1},
                                               {QStringLiteral("Automatically mask apps when screen sharing is "
                                                               "detected"),
                                                0}})(root, QImage());
                              }))});
    }
    // A desktop without the wlroots protocols shows the general page's note, and says on each
    // Smart Pause row that looks at windows that it cannot work there, with its switch off and
    // disabled; a wlroots desktop's layer surfaces cover the screens and its window list shows the
    // window that fills the screen, so neither page has a note. On both the recording row works
    // through the screen-cast watch, as the sharing tab's detection does: on, enabled, no note and
    // no permission asked for (none is ever granted there). Stepping away is seen where the
    // compositor tells the idle time (sway's KDE idle protocol); elsewhere its choice reads
    // "Disabled", cannot be changed, and says why. No heading over the whole page.
    SessionDescription wlroots = session;
    // A copy of the plain session with nothing but the protocols changed, so every difference
    // expected between the two desktops below comes from these three.
    wlroots.protocols = {WaylandProtocol::foreignToplevel, WaylandProtocol::layerShell, WaylandProtocol::kdeIdle};
    // Two desktops times two pages make four shots, from wayland-dorv-screen-general to
    // wlroots-dorv-screen-smart-pause. All state is built anew in each pass, so no page sees what
    // another one left behind.
    for (const bool onWlroots : {false, true}) {
        for (const QString &section : {QStringLiteral("General"), QStringLiteral("Smart Pause")}) {
            const SessionDescription &desktop = onWlroots ? wlroots : session;
            SimulatedClock clock{waylandShotTime};
            SimulatedMainLoop loop{&clock};
            MemoryPreferences preferences;
            SimulatedScreenCasts screenCasts;
            DorvScreenServices screenServices;
            screenServices.preferences = &preferences;
            screenServices.mainLoop = &loop;
            screenServices.clock = &clock;
            // The recording row depends on this watch, which is supplied on both desktops; that is
            // why the row is expected to work on both.
            screenServices.probe.screenCasts = &screenCasts;
            DorvScreenManager manager{screenServices};
            DorvScreenSettings settings;
            // All three are stored as on, also for the desktop that cannot honour them. A video or
            // gaming switch that shows off there does so because of the desktop, not because the
            // setting was off.
            settings.smartPause.pauseDuringVideo = true;
            settings.smartPause.pauseDuringGaming = true;
            settings.smartPause.pauseDuringScreenRecording = true;
            manager.setSettings(settings);
            DorvSharingFakes fakes;
            // With the permission refused, the hidden hint checked below means that the page
            // really does without it.
            fakes.permissions.setScreenRecordingGranted(false);
            DorvScreenSettingsViewModel::Services services{&manager, &fakes.permissions, nullptr, nullptr};
            // Has to be set before the model is constructed from these services.
            services.session = desktop;
            DorvScreenSettingsViewModel model(services);
            model.setSelectedSection(section);
            const bool general = section == QLatin1String("General");
            const QString name = (onWlroots ? QStringLiteral("wlroots-dorv-screen-") : QStringLiteral("wayland-dorv-screen-")) +
                                 (general ? QStringLiteral("general") : QStringLiteral("smart-pause"));
            // The note of the rows that look at windows, put together from the same
            // sessionLimitation() text the page is expected to use, so a rewording there needs no
            // change here.
            const QString rowNote = QStringLiteral("Not available on this desktop: ") +
                                    sessionLimitation(desktop, SessionFeature::fullScreenWindowProbe);
            // Whole texts are counted, not beginnings: on the plain desktop the bare heading is
            // expected 0 times while the row note, which starts with the same words, is expected 3
            // times. The general page is the reverse case, with the heading there once and the
            // limitation as its own text.
            Checks checks =
                general ? texts(name, {{QStringLiteral("Not available on this desktop"), onWlroots ? 0 : 1},
                                       {sessionLimitation(desktop, SessionFeature::breakOverlay), onWlroots ? 0 : 1}})
                        : texts(name, {{QStringLiteral("Not available on this desktop"), 0},
                                       {rowNote, onWlroots ? 0 : 3},
                                       {QStringLiteral("Not available on this desktop: ") +
                                            sessionLimitation(desktop, SessionFeature::screenRecordingProbe),
                                        0},
                                       {QStringLiteral("Not available on this desktop: Dorv cannot see when you "
                                                       "step away from this computer."),
                                        onWlroots ? 0 : 1},
                                       {QStringLiteral("Intelligently pauses or resumes timers when you step away"),
                                        onWlroots ? 1 : 0},
                                       {QStringLiteral("Never pause based on activity"), onWlroots ? 0 : 1}});
            // The general page has none of these switches, so the checks on items are added for
            // Smart Pause only.
            if (!general)
                checks = both(checks, [name, onWlroots](QQuickItem *root, const QImage &) {
                    // Turns a field name into the object name of its switch, so "pauseDuringVideo"
                    // finds dorvScreenSettings.switch.smartPause.pauseDuringVideo. The result may
                    // be null, and each use tests for that first.
                    const auto row = [root](const char *field) {
                        return findItem(root,
                                        QStringLiteral("dorvScreenSettings.switch.smartPause.") + QLatin1String(field));
                    };
                    QQuickItem *hint = findItem(root, QStringLiteral("dorvScreenSettings.screenRecordingHint"));
                    // The hint must exist and be invisible. Requiring the item guards against a
                    // renamed object passing as hidden.
                    check(hint && !hint->isVisible(), name + QStringLiteral(": no permission is asked for"));
                    QQuickItem *meetings = row("pauseDuringMeetings");
                    // Only enabled is asked for: the settings above leave the meetings option at
                    // its default, so whether it is on is not this shot's concern.
                    check(meetings && meetings->isEnabled(), name + QStringLiteral(": the meetings switch works"));
                    QQuickItem *recording = row("pauseDuringScreenRecording");
                    // Does not depend on onWlroots, unlike the two switches below: the screen-cast
                    // watch serves both desktops.
                    check(recording && recording->isEnabled() && recording->property("checked").toBool(),
                          name + QStringLiteral(": the recording switch is on and works"));
                    for (const char *field : {"pauseDuringVideo", "pauseDuringGaming"}) {
                        QQuickItem *item = row(field);
                        // One comparison covers both desktops. With onWlroots false the switch
                        // must be disabled and off although its setting is on; with true it must
                        // be enabled and show the stored value.
                        check(item && item->isEnabled() == onWlroots && item->property("checked").toBool() == onWlroots,
                              name + QStringLiteral(": the switch ") + QLatin1String(field) +
                                  (onWlroots ? QStringLiteral(" is on and works") : QStringLiteral(" is off and disabled")));
                    }
                    QQuickItem *away = findItem(root, QStringLiteral("dorvScreenSettings.away"));
                    const QString shown = onWlroots ? QStringLiteral("Automatic") : QStringLiteral("Disabled");
                    // The displayed choice and the enabled state are tested together, so a choice
                    // that reads "Disabled" but can still be opened fails.
                    check(away && away->isEnabled() == onWlroots && away->property("currentText").toString() == shown,
                          name + QStringLiteral(": the away choice reads ") + shown +
                              (onWlroots ? QStringLiteral(" and works") : QStringLiteral(" and is disabled")));
                });
            render(context, Shot{name, QStringLiteral("DorvScreenSettingsView { }"), waylandShotModel("model", &model),
                                 800, {}, checks, QSize(1000, 700)});
        }
    }
    {
        SimulatedClock clock{waylandShotTime};
        // Both actions are given empty bodies, so the form has something to call, and neither
        // dismissing nor saving does anything outside it.
        MacAddScheduleViewModel::Actions actions;
        actions.onDismiss = [] {};
        actions.onSave = [](const ScheduledSession &) {};
        MacAddScheduleViewModel form(clock, [] { return QList<ScheduledSession>(); }, std::nullopt, actions);
        // This form takes the session through a setter after construction, and gets it before the
        // limit trigger is chosen below.
        form.setDesktopSession(session);
        form.setName(QStringLiteral("Evening reading"));
        form.setSelectedWebsites({QStringLiteral("news.example")});
        // The choice that brings up the note: a usage limit relies on knowing the frontmost app,
        // the feature whose limitation is expected in the texts. The name and the website only
        // fill in the rest of the form.
        form.setTriggerType(TriggerType::limit);
        const QString name = QStringLiteral("wayland-schedule-usage-limit");
        // The model goes in as "form" here, not "model" as in the other shots, and the page is
        // drawn at 600 × 700.
        render(context, Shot{name, QStringLiteral("MacAddScheduleView { }"), waylandShotModel("form", &form), 800, {},
                             texts(name, {{QStringLiteral("Not available on this desktop"), 1},
                                          {sessionLimitation(session, SessionFeature::frontmostApp), 1}}),
                             QSize(600, 700)});
    }
}
