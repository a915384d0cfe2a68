/*
 * Checks how a session's kind, its XWayland and its protocols decide which features are offered,
 * which text explains a limit and which Qt platform is chosen, and how those facts are read from
 * the environment and from a compositor's registry. The table cases build descriptions by hand and
 * need no display. The registry case runs a small Wayland server on a thread of its own and lets
 * LinuxDesktopSession connect to its socket. The last case changes a variable of the test process
 * itself and has to put it back.
 */
#include "Platform/Desktop/EventTap.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Session/DesktopSession.h"
#include "Platform/Session/SessionFeatures.h"
#include "Support/WaylandTestSocket.h"

#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <wayland-server-core.h>

namespace {

// Builds a description without probing anything, so a case fixes just the facts it is about. The
// defaults stand for a session with no XWayland and no protocols.
SessionDescription sessionOfKind(SessionDescription::Kind kind, bool xwayland = false, QStringList protocols = {})
{
    SessionDescription session;
    session.kind = kind;
    session.hasXWayland = xwayland;
    session.protocols = std::move(protocols);
    return session;
}

// The list is kept by hand: a feature added to the enum is covered by the loop over it only once
// it is added here too.
const SessionFeature allSessionFeatures[] = {SessionFeature::grayscale,
                                             SessionFeature::inputLock,
                                             SessionFeature::screenShareMasks,
                                             SessionFeature::frontmostApp,
                                             SessionFeature::scrollTrigger,
                                             SessionFeature::breakOverlay,
                                             SessionFeature::fullScreenWindowProbe,
                                             SessionFeature::screenRecordingProbe,
                                             SessionFeature::awayDetection};

// A compositor of the test's own on a socket in a private folder: its registry offers the
// interfaces it is given, and nothing can bind them.
class FakeCompositor {
public:
    // The globals and the socket are set up before the thread starts, so a client is served a full
    // registry from the first moment. From then on the display belongs to the thread until the
    // destructor has joined it, as libwayland's server calls are not made for use from two threads
    // at once.
    explicit FakeCompositor(const QStringList &interfaces) : m_display(wl_display_create())
    {
        // Each interface below points at the bytes of a name held in this list, so the names have
        // to live as long as the globals that use them.
        m_names.reserve(size_t(interfaces.size()));
        for (const QString &name : interfaces) {
            m_names.push_back(name.toUtf8());
            // libwayland keeps the pointer to the interface it is given, so each one gets a heap
            // object of its own that stays in place while the vector grows.
            auto interface = std::make_unique<wl_interface>();
            *interface = wl_interface{m_names.back().constData(), 1, 0, nullptr, 0, nullptr};
            // The bind callback does nothing, since a client here only reads names from the
            // registry. The version offered may not be higher than the interface's own, and both
            // are 1.
            wl_global_create(m_display, interface.get(), 1, nullptr, [](wl_client *, void *, uint32_t, uint32_t) {});
            m_interfaces.push_back(std::move(interface));
        }
        m_socketPath = m_folder.path() + QStringLiteral("/wayland-test");
        listenForWaylandClients(m_display, m_socketPath);
        m_thread = std::thread([this] {
            wl_event_loop *loop = wl_display_get_event_loop(m_display);
            while (!m_stop.load()) {
                // The wait is at most 20 ms, so the loop soon looks at m_stop again even when no
                // client sends anything.
                wl_event_loop_dispatch(loop, 20);
                // Replies are buffered for each client; without the flush the registry's answers
                // could stay in the buffer while the client waits for them.
                wl_display_flush_clients(m_display);
            }
        });
    }
    // The order matters: the thread dispatches on the display, so it has to be joined before
    // anything is destroyed, and the clients go before the display they belong to. The names and
    // interfaces are members and outlive this body, so the globals never point at freed memory.
    ~FakeCompositor()
    {
        m_stop.store(true);
        m_thread.join();
        wl_display_destroy_clients(m_display);
        wl_display_destroy(m_display);
    }
    QString socketPath() const { return m_socketPath; }

private:
    QTemporaryDir m_folder;
    wl_display *m_display;
    std::vector<QByteArray> m_names;
    std::vector<std::unique_ptr<wl_interface>> m_interfaces;
    QString m_socketPath;
    // Set by the destructor and read by the server thread, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

TEST(SessionFeatures, X11AndNoDisplayOfferEveryFeature_WaylandNamesWhatItCannotDo)
{
    for (const SessionFeature feature : allSessionFeatures) {
        EXPECT_TRUE(sessionOffers(sessionOfKind(SessionDescription::Kind::x11), feature));
        EXPECT_TRUE(sessionOffers(sessionOfKind(SessionDescription::Kind::none), feature));
        // The text of a bare Wayland session is the yardstick for the rest of the loop: a richer
        // session has to give either this same text or none. It is checked for being non-empty,
        // since two empty texts would also compare equal.
        const QString text = sessionLimitation(sessionOfKind(SessionDescription::Kind::wayland), feature);
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.contains(QStringLiteral("Active")));
        // XWayland and the wlroots protocols change nothing else: the window list of a wlroots
        // compositor shows the app in front and the window that fills the screen, its layer
        // surfaces cover every screen, and then no text says these cannot be done.
        const SessionDescription wlroots =
            sessionOfKind(SessionDescription::Kind::wayland, true,
                          {WaylandProtocol::gammaControl, WaylandProtocol::foreignToplevel, WaylandProtocol::layerShell});
        const QString onWlroots = sessionLimitation(wlroots, feature);
        // Grayscale takes the else branch although gamma control is on offer: that protocol lifts
        // no limit.
        if (feature == SessionFeature::frontmostApp || feature == SessionFeature::fullScreenWindowProbe ||
            feature == SessionFeature::breakOverlay)
            EXPECT_TRUE(onWlroots.isEmpty()) << int(feature);
        else
            EXPECT_EQ(onWlroots, text) << int(feature);
        // Each protocol answers for its own features only.
        const SessionDescription layerSurfacesOnly =
            sessionOfKind(SessionDescription::Kind::wayland, false, {WaylandProtocol::layerShell});
        // Comparing two booleans checks both directions at once: the break overlay has to lose its
        // text, and the other eight features have to keep one.
        EXPECT_EQ(sessionLimitation(layerSurfacesOnly, feature).isEmpty(), feature == SessionFeature::breakOverlay)
            << int(feature);
        const SessionDescription withoutWindowList =
            sessionOfKind(SessionDescription::Kind::wayland, true, {WaylandProtocol::gammaControl});
        EXPECT_EQ(sessionLimitation(withoutWindowList, feature), text) << int(feature);
    }
    // The loop compares texts only with each other, so the exact wording is pinned here for one
    // feature.
    EXPECT_EQ(sessionLimitation(sessionOfKind(SessionDescription::Kind::wayland), SessionFeature::grayscale),
              QStringLiteral("Grayscale needs an X11 session. This Wayland desktop does not let Dorv turn the screen "
                             "gray, so the display keeps its colours."));
}

// Stepping away is seen where the compositor tells how long its seat has had no input, through
// either idle protocol; XWayland and the other wlroots protocols do not help.
TEST(SessionFeatures, EitherIdleProtocolLetsSmartPauseSeeTheUserStepAway)
{
    const QString unseen = QStringLiteral("Dorv cannot see when you step away from this computer.");
    // The second row offers three protocols and still expects the text, so a check that merely
    // asked whether there are any protocols would fail.
    const struct {
        QStringList protocols;
        bool seen;
    } cases[] = {
        {{}, false},
        {{WaylandProtocol::foreignToplevel, WaylandProtocol::layerShell, WaylandProtocol::gammaControl}, false},
        {{WaylandProtocol::kdeIdle}, true},
        {{WaylandProtocol::idleNotifier}, true},
        {{WaylandProtocol::idleNotifier, WaylandProtocol::kdeIdle}, true},
    };
    for (const auto &c : cases) {
        // Every row runs with and without XWayland against the same expected text, ten checks in
        // all, which shows that XWayland has no say.
        for (const bool xwayland : {false, true}) {
            const SessionDescription session = sessionOfKind(SessionDescription::Kind::wayland, xwayland, c.protocols);
            EXPECT_EQ(sessionLimitation(session, SessionFeature::awayDetection), c.seen ? QString() : unseen)
                << c.protocols.join(QLatin1Char(' ')).toStdString();
        }
    }
}

TEST(SessionDescription, ProgramWindowsGoToXWaylandWhereItIsThere)
{
    // The summary gives the kind, then +xwayland where it is there, then how many protocols there
    // are rather than their names: one protocol gives "wayland+xwayland (1 protocols)". X11 and no
    // display show no count. Only the Wayland session without XWayland gets the wayland platform.
    const struct {
        SessionDescription session;
        QByteArray platform;
        QString summary;
    } cases[] = {
        {sessionOfKind(SessionDescription::Kind::x11), "xcb", QStringLiteral("x11")},
        {sessionOfKind(SessionDescription::Kind::wayland, true, {QStringLiteral("wl_seat")}), "xcb",
         QStringLiteral("wayland+xwayland (1 protocols)")},
        {sessionOfKind(SessionDescription::Kind::wayland), "wayland", QStringLiteral("wayland (0 protocols)")},
        {sessionOfKind(SessionDescription::Kind::none), "offscreen", QStringLiteral("none")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.session.qtPlatform(), c.platform) << c.summary.toStdString();
        EXPECT_EQ(c.session.summary(), c.summary);
    }
}

TEST(LinuxDesktopSession, ReadsTheKindFromTheEnvironmentWhereNoCompositorAnswers)
{
    // The folder holds no socket, so nothing can answer on a path inside it and the variables
    // alone have to decide.
    QTemporaryDir empty;
    const QString missing = empty.path() + QStringLiteral("/wayland-missing");
    // DISPLAY alone means X11. When the named compositor does not answer, XDG_SESSION_TYPE=wayland
    // still makes it a Wayland session, and DISPLAY then counts as XWayland. The last row names
    // the socket without a folder, which goes with XDG_RUNTIME_DIR, and has no DISPLAY, so there
    // is no XWayland.
    const struct {
        QStringList variables;
        SessionDescription::Kind kind;
        bool xwayland;
    } cases[] = {
        {{}, SessionDescription::Kind::none, false},
        {{QStringLiteral("DISPLAY=:5")}, SessionDescription::Kind::x11, false},
        // A stale WAYLAND_DISPLAY in an X11 session is not a Wayland session.
        {{QStringLiteral("DISPLAY=:5"), QStringLiteral("WAYLAND_DISPLAY=") + missing}, SessionDescription::Kind::x11,
         false},
        {{QStringLiteral("DISPLAY=:5"), QStringLiteral("WAYLAND_DISPLAY=") + missing,
          QStringLiteral("XDG_SESSION_TYPE=wayland")},
         SessionDescription::Kind::wayland, true},
        {{QStringLiteral("WAYLAND_DISPLAY=wayland-missing"), QStringLiteral("XDG_RUNTIME_DIR=") + empty.path(),
          QStringLiteral("XDG_SESSION_TYPE=wayland")},
         SessionDescription::Kind::wayland, false},
    };
    for (const auto &c : cases) {
        // A new environment starts empty, so the variables of the desktop the tests run on do not
        // leak into a row.
        QProcessEnvironment environment;
        // The split is at the first equals sign: section 0 is the name and everything from section
        // 1 on is the value, so DISPLAY=:5 gives DISPLAY and :5.
        for (const QString &variable : c.variables)
            environment.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
        const SessionDescription session = LinuxDesktopSession::probe(environment);
        EXPECT_EQ(session.kind, c.kind) << c.variables.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(session.hasXWayland, c.xwayland) << c.variables.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(session.protocols.isEmpty());
    }
}

TEST(LinuxDesktopSession, ReadsTheCompositorsProtocolsFromItsRegistry)
{
    // wl_compositor is offered twice, and gamma control before the window list. The expected list
    // below holds wl_compositor once and the other two the other way round, so neither duplicates
    // nor the registry's order may show through.
    FakeCompositor compositor({QStringLiteral("wl_compositor"), WaylandProtocol::gammaControl,
                               WaylandProtocol::foreignToplevel, QStringLiteral("wl_compositor")});
    QProcessEnvironment environment;
    // The value is a whole path and not a bare socket name, so no XDG_RUNTIME_DIR is needed to
    // find the compositor.
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), compositor.socketPath());
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":7"));
    const SessionDescription session = LinuxDesktopSession(environment).description();
    EXPECT_EQ(session.kind, SessionDescription::Kind::wayland);
    EXPECT_TRUE(session.hasXWayland);
    EXPECT_EQ(session.protocols, (QStringList{QStringLiteral("wl_compositor"), WaylandProtocol::foreignToplevel,
                                              WaylandProtocol::gammaControl}));
    EXPECT_TRUE(session.offers(WaylandProtocol::gammaControl));
    EXPECT_FALSE(session.offers(WaylandProtocol::layerShell));
    EXPECT_EQ(session.qtPlatform(), QByteArray("xcb"));
}

TEST(LinuxDesktopSession, NoInputLockTapUnderXWayland)
{
    // No environment is passed to the tap, so the case changes the variable of the process and
    // keeps the old value; left changed, it would reach later cases of the same run.
    const QByteArray previous = qgetenv("WAYLAND_DISPLAY");
    qputenv("WAYLAND_DISPLAY", "wayland-dorv-none");
    SimulatedMainLoop loop;
    LinuxEventTap tap(loop);
    // All 64 bits of the first argument are set, so the null result cannot come from having asked
    // for nothing.
    EXPECT_EQ(tap.create(~quint64(0), [](const TappedEvent &event) { return std::optional<TappedEvent>(event); }),
              nullptr);
    // qgetenv gives an empty array for a variable that is not set, so an empty value is put back
    // by unsetting it.
    if (previous.isEmpty())
        qunsetenv("WAYLAND_DISPLAY");
    else
        qputenv("WAYLAND_DISPLAY", previous);
}
