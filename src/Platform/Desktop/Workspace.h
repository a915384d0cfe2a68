#pragma once

#include "Platform/Desktop/ApplicationIdentity.h"
#include "Platform/Runtime/ObserverList.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QString>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class MainLoop;
class Timer;

// One running application as the workspace lists it.
struct RunningApplication {
    qint64 processIdentifier = 0;
    std::optional<QString> bundleIdentifier;
    std::optional<QString> localizedName;
    QString executablePath;
    // When the process started (clock ticks after boot), read when it was identified; a process
    // that took the number over since then has another one. 0 when unknown.
    quint64 startTime = 0;
    // False for a process of another login session of the user (another display): it is no
    // application of this desktop's lists. Told only for a process that names an application.
    bool ofThisSession = true;
};

// The user's running applications and the workspace's notifications about them.
class Workspace {
public:
    // DidWake: the machine woke from sleep; SessionDidUnlock: the user unlocked the session;
    // ScreensDidWake: the displays woke (the screen saver ended). DidChangeApplications: once
    // after the launches and quits that one look found, with no application.
    enum class Event {
        DidLaunchApplication,
        DidActivateApplication,
        DidTerminateApplication,
        DidWake,
        SessionDidUnlock,
        ScreensDidWake,
        DidChangeApplications
    };
    // The application the event is about; none for a wake or an unlock.
    using Observer = std::function<void(const std::optional<RunningApplication> &application)>;
    using Token = quint64;

    virtual ~Workspace() = default;

    // In launch order.
    virtual QList<RunningApplication> runningApplications() const = 0;
    // The applications as the last look for launches and quits found them, for observers of
    // DidChangeApplications; runningApplications() where nothing looks.
    virtual QList<RunningApplication> observedApplications() const { return runningApplications(); }
    // Asks the application to quit; false when the request could not be delivered.
    virtual bool terminate(const RunningApplication &application) = 0;
    // Ends the application at once; false when that could not be done.
    virtual bool forceTerminate(const RunningApplication &application) = 0;
    virtual std::optional<RunningApplication> frontmostApplication() const = 0;
    // The application of the window in front when that window fills the screen; none when it
    // does not, or where the desktop does not tell (the base).
    virtual std::optional<RunningApplication> fullScreenApplication() const { return std::nullopt; }

    // Observers run on the main thread, in the order they were added.
    virtual Token addObserver(Event event, Observer observer);
    virtual void removeObserver(Token token);

    // Opens an address with the application that handles it (System Settings panes for the
    // "x-apple.systempreferences:" scheme); false when nothing opened it. The base opens
    // nothing.
    virtual bool openURL(const QUrl &url);
    // Whether openURL has something to open the address with.
    virtual bool canOpenURL(const QUrl &url) const;

    // A settings pane as this desktop's own settings program shows it, found through
    // `findProgram` (a program's path, or empty): only the notifications pane, in GNOME's or
    // KDE's settings.
    struct SettingsCommand {
        QString program;
        QStringList arguments;
    };
    static std::optional<SettingsCommand> settingsPaneCommand(const QUrl &url,
                                                              const std::function<QString(const QString &)> &findProgram);

    // The folders applications are installed in, searched in this order: those of
    // ApplicationBundles::defaultFolders for the user's home folder until set.
    QStringList applicationFolders() const;
    void setApplicationFolders(const QStringList &folders);
    // The first bundle in those folders whose "CFBundleIdentifier" is this one.
    std::optional<QString> urlForApplication(const QString &bundleIdentifier) const;
    // A file's name as the file manager shows it: its last path component.
    static QString displayName(const QString &path);
    // A bundle's own icon, or the image file itself; a null image when there is none (views
    // then draw the generic application glyph).
    static QImage iconForFile(const QString &path);

    QList<RunningApplication> runningApplications(const QString &bundleIdentifier) const;
    // The running applications among these processes (the windows' owners, say), in the order
    // of runningApplications(); the others' processes are not looked at where that can be told.
    virtual QList<RunningApplication> applicationsOfProcesses(const QList<qint64> &processIdentifiers) const;
    std::optional<RunningApplication> runningApplication(qint64 processIdentifier) const;
    bool isRunning(const QString &bundleIdentifier) const;
    QSet<QString> runningBundleIdentifiers() const;

protected:
    void notify(Event event, const std::optional<RunningApplication> &application);
    int observerCount(Event event) const;

private:
    ObserverList<Event, Observer> m_observers;
    mutable std::mutex m_foldersMutex;
    std::optional<QStringList> m_applicationFolders;
};

// Applications the test launches, activates and quits; every request is recorded.
class SimulatedWorkspace final : public Workspace {
public:
    // How an application answers a polite request to quit.
    enum class QuitBehaviour { Quits, IgnoresRequest, RefusesRequest };

    QList<RunningApplication> runningApplications() const override;
    bool terminate(const RunningApplication &application) override;
    bool forceTerminate(const RunningApplication &application) override;
    std::optional<RunningApplication> frontmostApplication() const override;
    // The frontmost application while its window is set to fill the screen.
    std::optional<RunningApplication> fullScreenApplication() const override;
    void setFrontmostFillsScreen(bool fills);

    // Adds an application that is already running, without a notification.
    RunningApplication addRunning(const std::optional<QString> &bundleIdentifier,
                                  const std::optional<QString> &localizedName = std::nullopt,
                                  bool ofThisSession = true);
    // Adds an application and posts the launch notification.
    RunningApplication launch(const std::optional<QString> &bundleIdentifier,
                              const std::optional<QString> &localizedName = std::nullopt);
    // Makes a running application frontmost and posts the activation notification.
    void activate(qint64 processIdentifier);
    void wake();
    void unlockSession();
    void wakeScreens();
    void setQuitBehaviour(qint64 processIdentifier, QuitBehaviour behaviour);

    QList<qint64> terminateRequests() const;
    QList<qint64> forceTerminateRequests() const;
    // How often the running applications were listed.
    int runningApplicationsReads() const;

    // Records the address and answers true; with nothing to open addresses with (as a desktop
    // without a settings program), opens and records none.
    bool openURL(const QUrl &url) override;
    bool canOpenURL(const QUrl &url) const override;
    QList<QUrl> openedURLs() const;
    void setOpensURLs(bool opens);

private:
    void removeApplication(qint64 processIdentifier);

    mutable std::mutex m_mutex;
    QList<RunningApplication> m_running;
    std::map<qint64, QuitBehaviour> m_behaviour;
    QList<qint64> m_terminateRequests;
    QList<qint64> m_forceTerminateRequests;
    mutable int m_runningApplicationsReads = 0;
    std::optional<qint64> m_frontmost;
    bool m_frontmostFillsScreen = false;
    qint64 m_nextPid = 1000;
    QList<QUrl> m_openedURLs;
    bool m_opensURLs = true;
};

// Tells whether a process number listed at two listings of /proc names the same process at
// both without reading it again. The kernel hands numbers out in a rising round: a number
// taken over since the first listing is one handed out since then, between the last number
// handed out before the first listing and the last one after the second. Listings more than
// `longestGap` apart, or between which the numbers went more than half way round, tell nothing.
class ProcessNumbers {
public:
    static constexpr std::chrono::milliseconds longestGap{2500};
    // The numbers that may name another process now, as the range (from, to] going round at
    // `limit`; none when every number may.
    struct Reused {
        qint64 from = 0;
        qint64 to = 0;
        qint64 limit = 0;
        bool contains(qint64 pid) const { return from <= to ? pid > from && pid <= to : pid > from || pid <= to; }
    };
    // A listing: the last number handed out before and after it, and when it was taken.
    std::optional<Reused> listed(std::optional<qint64> lastBefore, std::optional<qint64> lastAfter, qint64 limit,
                                 std::chrono::steady_clock::time_point at);
    // The last number handed out in the namespace of the process folder `procRoot`
    // (sys/kernel/ns_last_pid), and the numbers' limit (sys/kernel/pid_max); none where the
    // folder does not tell.
    static std::optional<qint64> lastHandedOut(const QString &procRoot);
    static std::optional<qint64> limit(const QString &procRoot);

private:
    std::optional<std::pair<qint64, std::chrono::steady_clock::time_point>> m_last;
};

class DesktopWakeSignals;
class WaylandToplevels;
class WindowList;
class X11ActiveWindow;
struct WorkspaceBuses;

// The current user's processes as /proc lists them, each named by its desktop-entry id
// (ApplicationIdentity); launches and quits are found by a poll while someone observes them.
// The frontmost application is the X11 window manager's active window, or on a wlroots
// compositor that lists its windows the activated one of them, and its changes are the
// activation notifications. Signals go only to this user's processes, never to pid 1, to
// this program or to the programs it started (they share its identity), and only to the
// process that was identified, not one that took its number over. Wakes, unlocks and the end of
// the screen saver come from D-Bus (DesktopWakeSignals) while someone observes them.
class LinuxWorkspace final : public Workspace {
public:
    // Without an identity, the one of `procRoot` and the standard data folders; without an
    // active-window source there is no frontmost application.
    explicit LinuxWorkspace(MainLoop &mainLoop, QString procRoot = QStringLiteral("/proc"),
                            std::shared_ptr<const ApplicationIdentity> identity = nullptr,
                            std::shared_ptr<X11ActiveWindow> activeWindow = nullptr);
    LinuxWorkspace(MainLoop &mainLoop, QString procRoot, std::shared_ptr<const ApplicationIdentity> identity,
                   std::shared_ptr<X11ActiveWindow> activeWindow, const WorkspaceBuses &buses);
    ~LinuxWorkspace() override;

    // A wlroots compositor's windows: they then name the frontmost application instead of the X11
    // active window. A window names its application by its app id; the application is the
    // process of that desktop entry where one runs, else one known only by its window
    // (process number 0), which terminate() asks to close its windows. Set before observers.
    void setToplevels(std::shared_ptr<WaylandToplevels> toplevels);

    // The windows on screen: a process that neither its launcher, its scope nor its executable
    // names (a browser started from a plain shell) is named by its window's class. Not owned.
    void setWindowList(const WindowList *windows);

    // What hands an address to the desktop's handler for it; QDesktopServices::openUrl until set.
    using URLOpener = std::function<bool(const QUrl &url)>;
    void setURLOpener(URLOpener opener);
    // Web pages ("http", "https") and local files ("file" with a path and no other host) go to
    // the desktop; the notifications pane opens in the desktop's settings program where one is
    // installed (settingsPaneCommand on the programs of PATH); every other address opens nothing.
    bool openURL(const QUrl &url) override;
    bool canOpenURL(const QUrl &url) const override;
    static bool opensOnDesktop(const QUrl &url);

    // Each process is identified once per start: a number taken over by another process is
    // read afresh.
    QList<RunningApplication> runningApplications() const override;
    QList<RunningApplication> observedApplications() const override;
    // Reads only these processes, each checked to be the one identified by its start.
    QList<RunningApplication> applicationsOfProcesses(const QList<qint64> &processIdentifiers) const override;
    bool terminate(const RunningApplication &application) override;
    bool forceTerminate(const RunningApplication &application) override;
    std::optional<RunningApplication> frontmostApplication() const override;
    // Told by a wlroots compositor's window list: its activated window in the full-screen state.
    std::optional<RunningApplication> fullScreenApplication() const override;
    Token addObserver(Event event, Observer observer) override;
    void removeObserver(Token token) override;

    // One poll: posts launch and quit notifications for what changed since the last one, then
    // one DidChangeApplications when anything did. Only processes it has not seen before are
    // read; the others cost one listing of the folder, and a listing like the last one nothing more.
    void poll();
    // How many processes were read to identify them (their start, name, executable and
    // desktop entry), since the workspace was made.
    int identifications() const;
    // How many times a process's stat file was read to tell it from one that took its number.
    int processReads() const { return m_processReads; }
    // Whether a signal may go to the process: this user's, not pid 1, not this program or one
    // of its descendants.
    bool maySignal(qint64 processIdentifier) const;
    // From /proc/<pid>/stat: the parent's number and the start time; none when it is gone.
    static std::optional<qint64> parentProcess(qint64 pid);
    static std::optional<quint64> processStartTime(qint64 pid);
    // True while the wake and unlock signals are listened for.
    bool isListeningForWake() const { return m_wakeSignals != nullptr; }

private:
    void updatePolling();
    void updateWakeSignals();
    void updateActivationWatch();
    void activeWindowChanged();
    std::optional<RunningApplication> application(qint64 pid, const std::optional<QString> &windowClass) const;
    RunningApplication application(const ApplicationIdentity::Process &process,
                                   const std::optional<QString> &windowClass) const;
    bool readsToplevels() const;
    std::optional<RunningApplication> windowApplication(const QString &appId) const;
    // The numbers in the process folder, in order.
    QList<qint64> processIds() const;
    // processIds(), after which what was identified holds only the processes listed, each known
    // to be the one identified unless its number may have been handed out again since the last
    // listing (see ProcessNumbers).
    QList<qint64> listProcesses() const;
    // This user's process as a running application, read once per process start; one that
    // nothing else names is named by the first of `windowClasses` that names an application,
    // tried again only when its windows' classes change. A process known from the last listing
    // is not read at all.
    std::optional<RunningApplication> identify(qint64 pid, const QStringList &windowClasses = {},
                                               bool mayTrustListing = true) const;
    // The class and then the instance name of each process's frontmost window: a desktop entry's
    // StartupWMClass may name either.
    QHash<qint64, QStringList> windowClasses() const;
    bool sendSignal(const RunningApplication &application, int signal) const;

    MainLoop &m_mainLoop;
    QString m_procRoot;
    std::shared_ptr<const ApplicationIdentity> m_identity;
    std::shared_ptr<X11ActiveWindow> m_activeWindow;
    std::shared_ptr<WaylandToplevels> m_toplevels;
    const WindowList *m_windows = nullptr;
    URLOpener m_urlOpener;
    std::unique_ptr<Timer> m_pollTimer;
    std::map<qint64, RunningApplication> m_lastSeen;
    // Processes of the last poll that are no application of this user, in order.
    std::vector<qint64> m_lastPassedOver;
    // The last poll's listing.
    QList<qint64> m_lastListed;
    // Processes running when the polling started, listed but not yet read.
    std::set<qint64> m_unreadBaseline;
    bool m_hasBaseline = false;
    bool m_hasPolled = false;
    // What was identified, by number: the start it was read at, the application (none for
    // another user's process) and the window classes it was tried with. `current`: known to be
    // the same process at the last listing.
    struct Identified {
        quint64 startTime = 0;
        std::optional<RunningApplication> application;
        QStringList windowClasses;
        bool current = false;
    };
    // One listing at a time: each settles what the last one left.
    mutable std::mutex m_listingMutex;
    mutable std::mutex m_identifiedMutex;
    mutable std::map<qint64, Identified> m_identified;
    mutable ProcessNumbers m_processNumbers;
    mutable qint64 m_pidLimit = 0;
    // The frontmost window's process as last named: the same start and class name it again.
    mutable std::optional<std::tuple<quint64, std::optional<QString>, RunningApplication>> m_lastFront;
    mutable std::atomic<int> m_identifications{0};
    mutable std::atomic<int> m_processReads{0};
    bool m_watchingActivation = false;
    // The process and application last in front.
    std::optional<std::pair<qint64, std::optional<QString>>> m_lastFrontmost;
    std::unique_ptr<WorkspaceBuses> m_buses;
    std::unique_ptr<DesktopWakeSignals> m_wakeSignals;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
