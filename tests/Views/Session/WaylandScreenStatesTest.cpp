// Each screen on a Wayland session says what cannot work there and claims no success; on X11
// the same screens say nothing.

#include "Core/Managers/DorvColor/DorvColorManager.h"
#include "Core/Managers/DorvInput/DorvInputManager.h"
#include "Core/Managers/DorvScreen/DorvScreenManager.h"
#include "Core/Managers/DorvSharing/DorvSharingManager.h"
#include "Core/Managers/Shell/AccessibilityManager.h"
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
#include "Views/DorvColor/DorvColorSettingsView.h"
#include "Views/DorvInput/DorvInputSettingsView.h"
#include "Views/DorvScreen/DorvScreenSettingsViewModel.h"
#include "Views/DorvSharing/DorvSharingSettingsViewModel.h"
#include "Views/Schedule/MacAddScheduleViewModel.h"

#include <gtest/gtest.h>

namespace {

// The base session offers gamma control and the window list but neither layer surfaces nor an idle
// protocol. Tests add or remove protocols on their own copy to describe other desktops.
SessionDescription waylandScreensSession(bool xwayland)
{
    SessionDescription session;
    session.kind = SessionDescription::Kind::wayland;
    session.hasXWayland = xwayland;
    session.protocols = {QStringLiteral("wl_compositor"), WaylandProtocol::gammaControl,
                         WaylandProtocol::foreignToplevel};
    return session;
}

const SessionDescription x11ScreensSession = SessionDescription::ofKind(SessionDescription::Kind::x11);

// Members are built from top to bottom, and each one may refer only to those above it: the loop to
// the clock, the manager to the services, the view to the manager. Moving one up would hand out
// something not yet built.
struct WaylandColorRig {
    SimulatedClock clock{QDateTime(QDate(2026, 3, 3), QTime(23, 0), QTimeZone::utc())};
    SimulatedMainLoop loop{&clock};
    MemoryPreferences preferences;
    SimulatedDisplayTransferTables displays;
    SimulatedColorFilter filter;
    DorvColorManager manager{{preferences, clock, loop, nullptr, displays, filter}};
    DorvColorSettingsView view{manager, clock};
};

struct WaylandInputRig {
    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    MemoryPreferences preferences;
    // Trust is given from the start, so an input lock that does not start is held back by the
    // session and not by a missing consent.
    SimulatedAccessibilityTrust trust{true};
    AccessibilityManager accessibility{trust};
    SimulatedEventTap tap;
    SimulatedAlerts alerts;
    DorvInputManager manager{{preferences, clock, loop, tap, &accessibility}};
    DorvInputSettingsView view{manager, accessibility, alerts, loop};
};

struct WaylandSharingRig {
    // The services are filled by a lambda called on the spot, which takes the addresses of the
    // fakes and the manager. That works because both are declared before the page and are complete
    // by then.
    explicit WaylandSharingRig(const SessionDescription &session)
        : page([this, session] {
              DorvSharingSettingsViewModel::Services s;
              s.manager = &manager;
              s.permissions = &fakes.permissions;
              s.accessibility = &fakes.accessibility;
              s.workspace = &fakes.workspace;
              // Fixed to false, so the rows with a grant get it from the fake permissions alone.
              s.preflightScreenCapture = [] { return false; };
              s.session = session;
              return s;
          }())
    {
    }
    DorvSharingFakes fakes;
    DorvSharingManager manager{fakes.services()};
    DorvSharingSettingsViewModel page;
};

} // namespace

// Grayscale and its schedule are switched on and seen to be active first. The false answers after
// the session change therefore come from the session and not from a manager that was never
// switched on.
TEST(WaylandScreenStates, GrayscaleNeverReadsActiveAndItsSwitchesAreOff)
{
    // XWayland makes no difference: the same texts and states are expected with it and without it.
    // The session also offers gamma control, and that does not make grayscale available either.
    for (const bool xwayland : {false, true}) {
        WaylandColorRig rig;
        rig.manager.setGrayscale(true);
        DorvColorSchedule schedule = rig.manager.schedule();
        schedule.isEnabled = true;
        rig.manager.setSchedule(schedule);
        ASSERT_TRUE(rig.manager.isGrayscale());
        EXPECT_EQ(rig.view.badgeText(), QStringLiteral("Active"));
        EXPECT_TRUE(rig.view.sessionLimitation().isEmpty());

        // Only the view is told about the session. The manager is left as it was, which is why its
        // schedule can still be read as enabled at the end.
        rig.view.setSession(waylandScreensSession(xwayland));
        EXPECT_FALSE(rig.view.isAvailable());
        EXPECT_EQ(rig.view.sessionLimitation(),
                  QStringLiteral("Grayscale needs an X11 session. This Wayland desktop does not let Dorv turn the "
                                 "screen gray, so the display keeps its colours."));
        EXPECT_EQ(rig.view.badgeText(), QStringLiteral("Not available"));
        EXPECT_EQ(rig.view.displayModeSubtitle(), QStringLiteral("Color — normal display"));
        EXPECT_FALSE(rig.view.isGrayscale());
        EXPECT_FALSE(rig.view.isScheduleActive());
        EXPECT_FALSE(rig.view.scheduleEnabled());
        // The stored schedule is kept for a session where it works.
        EXPECT_TRUE(rig.manager.schedule().isEnabled);
    }
}

// Starts the lock on a Wayland session, where it must stay off, then moves the same view to X11
// and expects the hint to invite a start again.
TEST(WaylandScreenStates, InputLockDoesNotStartAndSaysWhy)
{
    WaylandInputRig rig;
    rig.view.setSession(waylandScreensSession(true));
    EXPECT_FALSE(rig.view.isAvailable());
    EXPECT_TRUE(rig.view.sessionLimitation().startsWith(QStringLiteral("Input lock needs an X11 session.")));
    EXPECT_EQ(rig.view.stateHint(), QStringLiteral("Input lock is not available on this desktop"));
    rig.view.startDorving();
    // Work that the start might have queued is run first; otherwise "not dorving" could just mean
    // "not yet".
    rig.loop.runPending();
    EXPECT_FALSE(rig.manager.isDorving());
    EXPECT_EQ(rig.view.stateTitle(), QStringLiteral("Input Allowed"));

    // The limitation is not remembered: a new session on the same view replaces both the message
    // and the hint.
    rig.view.setSession(x11ScreensSession);
    EXPECT_TRUE(rig.view.sessionLimitation().isEmpty());
    EXPECT_EQ(rig.view.stateHint(), QStringLiteral("Click Start to begin dorving"));
}

// The auto-detect switch starts masks: off and disabled where none can be shown, and its line
// says that sharing is still seen there (as onboarding's summary does).
TEST(WaylandScreenStates, SharingShowsNoGrantThatCannotSucceedAndDoesNotStartMasking)
{
    const QString masks = QStringLiteral("Automatically mask apps when screen sharing is detected");
    const QString seenOnly =
        QStringLiteral("Dorv sees when your screen is shared but cannot mask apps on this desktop");
    // The subtitle is a reference to one of the two strings above, which outlive the table.
    struct Case {
        bool wayland;
        bool granted;
        bool banner;
        bool ready;
        bool autoMask;
        const QString &subtitle;
    } cases[] = {
        {true, false, false, false, false, seenOnly},
        {true, true, false, false, false, seenOnly},
        {false, false, true, false, true, masks},
        {false, true, false, true, true, masks},
    };
    for (const Case &c : cases) {
        // Each row gets a fresh rig, so a grant or a masking state cannot carry over from the row
        // before.
        WaylandSharingRig rig(c.wayland ? waylandScreensSession(true) : x11ScreensSession);
        rig.fakes.permissions.setScreenRecordingGranted(c.granted);
        SCOPED_TRACE(testing::Message() << "wayland " << c.wayland << " granted " << c.granted);
        EXPECT_EQ(rig.page.sessionLimitation().isEmpty(), !c.wayland);
        EXPECT_EQ(rig.page.showScreenRecordingBanner(), c.banner);
        EXPECT_EQ(rig.page.permissionsReady(), c.ready);
        // Seeing that the screen is shared is expected in every row, also where masking is
        // impossible.
        EXPECT_TRUE(rig.page.canDetectSharing());
        EXPECT_EQ(rig.page.canAutoMask(), c.autoMask);
        EXPECT_EQ(rig.page.autoDetectSubtitle(), c.subtitle);
        if (c.wayland) {
            EXPECT_FALSE(rig.page.showAccessibilityBox());
            // Called directly, past the disabled switch: the page itself has to refuse, even in
            // the row where the grant is present.
            rig.page.startMasking();
            EXPECT_FALSE(rig.manager.isMasking());
        }
    }
}

// Checks which messages the screen-break page shows for eight combinations of desktop, consent and
// screen-cast watch. The model is made anew for each row from a session, the fake permissions and
// one of two managers.
TEST(WaylandScreenStates, EyeBreaksAndSmartPauseSayWhatTheyCannotSee)
{
    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    MemoryPreferences preferences;
    // This manager has no screen-cast watch and the one below has. They share preferences and
    // loop, so the watch is the difference the rows can see.
    DorvScreenManager manager{preferences, loop};
    // The manager as the program makes it: Smart Pause watches the screen casts.
    SimulatedScreenCasts screenCasts;
    DorvScreenServices watching;
    watching.preferences = &preferences;
    watching.mainLoop = &loop;
    watching.clock = &clock;
    watching.probe.screenCasts = &screenCasts;
    DorvScreenManager watchingManager{watching};
    DorvSharingFakes fakes;
    // Stands for desktops without the window list, which is taken out of the base session; layer
    // surfaces were never in it.
    SessionDescription plain = waylandScreensSession(false);
    plain.protocols.removeAll(WaylandProtocol::foreignToplevel);
    // The window list stays and layer surfaces are added, so the break screen and the window
    // checks have what they need.
    SessionDescription wlroots = waylandScreensSession(false);
    wlroots.protocols.append(WaylandProtocol::layerShell);
    const QString windowChecks =
        QStringLiteral("Dorv cannot see which app is in front or which window fills the screen.");
    const QString recording = QStringLiteral("Dorv cannot see that the screen is being recorded or shared.");
    const QString away = QStringLiteral("Dorv cannot see when you step away from this computer.");
    // sway 1.7 tells the seat's idle time through KDE's protocol.
    SessionDescription wlrootsWithIdle = wlroots;
    // Added to a copy, so the table can hold the same desktop with and without an idle protocol;
    // only the line about stepping away differs between those two rows.
    wlrootsWithIdle.protocols.append(WaylandProtocol::kdeIdle);
    // X11 says nothing. Without the wlroots window list and layer surfaces (GNOME, weston) the
    // break screen and the rows that look at windows say what they cannot do; with them (sway)
    // they say nothing. Only the recording row needs the screen-cast watch on Wayland: with it
    // the row works without the consent to read windows, and asks for none.
    const struct {
        // An empty text means that the row says nothing. For "X11 without the consent" the
        // recording row is unavailable and the hint asks for the consent; with casts watched and
        // still no consent the row is available and the hint is gone. On Wayland the hint stays
        // false in each row, because consent would not help there.
        const char *desktop;
        SessionDescription session;
        bool watches;
        bool granted;
        bool overlay;
        QString windowChecks;
        QString recording;
        bool recordingAvailable;
        bool hint;
        QString away;
    } cases[] = {
        {"X11", x11ScreensSession, false, true, true, {}, {}, true, false, {}},
        {"X11 without the consent", x11ScreensSession, false, false, true, {}, {}, false, true, {}},
        {"X11 without the consent, casts watched", x11ScreensSession, true, false, true, {}, {}, true, false, {}},
        {"GNOME or weston", plain, false, false, false, windowChecks, recording, false, false, away},
        {"GNOME or weston, casts watched", plain, true, false, false, windowChecks, {}, true, false, away},
        {"a wlroots desktop without an idle protocol", wlroots, false, false, true, {}, recording, false, false, away},
        {"sway", wlrootsWithIdle, false, false, true, {}, recording, false, false, {}},
        {"sway, casts watched", wlrootsWithIdle, true, false, true, {}, {}, true, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desktop);
        fakes.permissions.setScreenRecordingGranted(c.granted);
        // The watch belongs to the manager, so a row chooses it by choosing the manager.
        DorvScreenSettingsViewModel::Services services{c.watches ? &watchingManager : &manager, &fakes.permissions,
                                                       nullptr, nullptr};
        // The session has to be in the services before the model is made from them, as the model
        // is constant afterwards.
        services.session = c.session;
        const DorvScreenSettingsViewModel model{services};
        // The table holds only whether a message is expected here, while the three other
        // limitations are compared word for word.
        EXPECT_EQ(model.overlayLimitation().isEmpty(), c.overlay);
        EXPECT_EQ(model.windowChecksLimitation(), c.windowChecks);
        EXPECT_EQ(model.screenRecordingLimitation(), c.recording);
        EXPECT_EQ(model.screenRecordingAvailable(), c.recordingAvailable);
        EXPECT_EQ(model.showScreenRecordingHint(), c.hint);
        // Where stepping away cannot be seen the choice reads "Disabled", as it works, and keeps
        // the stored "Automatic".
        EXPECT_EQ(model.awayLimitation(), c.away);
        // Index 2 is the "Disabled" choice and 0 the stored "Automatic". On "GNOME or weston" the
        // shown choice is 2 while the stored setting, read at the end of the loop, is still 0.
        EXPECT_EQ(model.awayChoice(), c.away.isEmpty() ? 0 : 2);
        EXPECT_EQ(model.awayDescription(), c.away.isEmpty()
                                               ? QStringLiteral("Intelligently pauses or resumes timers when you step away")
                                               : QStringLiteral("Never pause based on activity"));
        EXPECT_EQ(model.settings().value(QStringLiteral("awayDetection")).toInt(), 0);
    }
}

// One form goes through five pairs of trigger and session, and saving must be possible exactly
// when no limitation is shown.
TEST(WaylandScreenStates, UsageLimitAndScrollTriggersCannotBeSavedWhereTheFrontAppIsUnseen)
{
    SimulatedClock clock{QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc())};
    MacAddScheduleViewModel form(clock, [] { return QList<ScheduledSession>(); }, std::nullopt, {});
    // A name and a website complete the form, so whether it can be saved depends on the trigger
    // and the session alone.
    form.setName(QStringLiteral("Reading"));
    form.setSelectedWebsites({QStringLiteral("news.example")});
    // A desktop without the wlroots window list (GNOME, KDE, weston), and one with it.
    SessionDescription withoutWindowList = waylandScreensSession(true);
    withoutWindowList.protocols.removeAll(WaylandProtocol::foreignToplevel);
    // The usage limit is stopped only without the window list, the scroll trigger on Wayland even
    // with it, and the manual trigger not at all. Each text is only the start of the expected
    // message.
    const struct {
        TriggerType trigger;
        SessionDescription session;
        const char *limitation;
    } cases[] = {
        {TriggerType::limit, withoutWindowList, "Usage limits need to know which app is in front."},
        {TriggerType::limit, waylandScreensSession(true), ""},
        {TriggerType::scrolling, withoutWindowList, "The scroll trigger needs an X11 session."},
        {TriggerType::scrolling, waylandScreensSession(true), "The scroll trigger needs an X11 session."},
        {TriggerType::manual, withoutWindowList, ""},
    };
    for (const auto &c : cases) {
        form.setTriggerType(c.trigger);
        // Each row first passes through X11, where its trigger must be savable. This also clears
        // what the previous row's session left behind.
        form.setDesktopSession(x11ScreensSession);
        EXPECT_TRUE(form.triggerLimitation().isEmpty());
        EXPECT_TRUE(form.canSave()) << c.limitation;
        form.setDesktopSession(c.session);
        const QString limitation = form.triggerLimitation();
        // Compares only as many characters as the table gives. With an empty expected text this
        // compares nothing with nothing and would pass for any message, so the next check is
        // needed to tell whether there is one at all.
        EXPECT_EQ(limitation.left(int(qstrlen(c.limitation))), QString::fromUtf8(c.limitation)) << c.limitation;
        EXPECT_EQ(limitation.isEmpty(), QByteArray(c.limitation).isEmpty()) << c.limitation;
        EXPECT_EQ(form.canSave(), QByteArray(c.limitation).isEmpty()) << c.limitation;
    }
}
