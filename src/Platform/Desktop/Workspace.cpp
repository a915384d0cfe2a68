/*
 * Tells which applications run, which one is in front and when that changes, opens URLs and ends
 * applications. The base answers its queries from runningApplications(); the simulated workspace
 * fills that from a list the test sets, the Linux one from the process folder, matched to desktop
 * entries and cached by process number and start time. On Linux the events that observers ask for
 * decide whether the process poll, the active-window watch and the wake signals are started.
 * m_listingMutex covers a listing and the identification after it, and is taken before
 * m_identifiedMutex.
 */
#include "Platform/Desktop/Workspace.h"

#include "Platform/Desktop/ApplicationBundles.h"
#include "Platform/Desktop/ApplicationIdentity.h"
#include "Platform/Desktop/DesktopWakeSignals.h"
#include "Platform/Desktop/WaylandToplevels.h"
#include "Platform/Desktop/WindowList.h"
#include "Platform/Desktop/X11Desktop.h"
#include "Platform/Runtime/MainLoop.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

Workspace::Token Workspace::addObserver(Event event, Observer observer)
{
    return m_observers.add(event, std::move(observer));
}

void Workspace::removeObserver(Token token)
{
    m_observers.remove(token);
}

// Runs the observers on the calling thread before it returns. An observer may query the workspace,
// so a caller must let go of its mutexes first, as removeApplication() and poll() do.
void Workspace::notify(Event event, const std::optional<RunningApplication> &application)
{
    for (const Observer &observer : m_observers.matching(event))
        observer(application);
}

QStringList Workspace::applicationFolders() const
{
    std::lock_guard lock(m_foldersMutex);
    // The defaults hold until folders are set; a list set to empty stays empty.
    return m_applicationFolders.value_or(ApplicationBundles::defaultFolders(QDir::homePath()));
}

void Workspace::setApplicationFolders(const QStringList &folders)
{
    std::lock_guard lock(m_foldersMutex);
    m_applicationFolders = folders;
}

std::optional<QString> Workspace::urlForApplication(const QString &bundleIdentifier) const
{
    // Folder order decides between two bundles with the same identifier: the first match wins. A
    // folder that cannot be read is passed over.
    for (const QString &folder : applicationFolders()) {
        const std::optional<QStringList> entries = ApplicationBundles::contentsOfDirectory(folder);
        if (!entries)
            continue;
        for (const QString &entry : *entries) {
            if (!entry.endsWith(QLatin1StringView(".app")))
                continue;
            const QString path = folder + QLatin1Char('/') + entry;
            const std::optional<QVariantMap> info = ApplicationBundles::infoDictionary(path);
            const QVariant identifier = info ? info->value(QStringLiteral("CFBundleIdentifier")) : QVariant();
            // An identifier that is not a string is no match even if its text would be equal. A
            // bundle without readable info gives an invalid QVariant and fails here too.
            if (identifier.typeId() == QMetaType::QString && identifier.toString() == bundleIdentifier)
                return path;
        }
    }
    return std::nullopt;
}

QString Workspace::displayName(const QString &path)
{
    return QFileInfo(path).fileName();
}

// A folder is taken for a bundle and gives the bundle's icon, a plain file is decoded as an image
// itself, and a path that is neither gives a null image.
QImage Workspace::iconForFile(const QString &path)
{
    const QFileInfo file(path);
    if (file.isDir())
        return ApplicationBundles::bundleIcon(path);
    if (file.isFile())
        return QImageReader(path).read();
    return {};
}

bool Workspace::openURL(const QUrl &)
{
    return false;
}

bool Workspace::canOpenURL(const QUrl &) const
{
    return false;
}

// Maps one macOS settings URL to a command that shows such a pane here. `findProgram` gives a
// program's path, or an empty string when it is not found. The programs are tried in order, so
// with both installed gnome-control-center is chosen, with the argument notifications.
std::optional<Workspace::SettingsCommand>
Workspace::settingsPaneCommand(const QUrl &url, const std::function<QString(const QString &)> &findProgram)
{
    if (url.toString() != QLatin1String("x-apple.systempreferences:com.apple.preference.notifications"))
        return std::nullopt;
    const std::pair<const char *, const char *> programs[] = {{"gnome-control-center", "notifications"},
                                                              {"systemsettings", "kcm_notifications"}};
    for (const auto &[name, pane] : programs) {
        const QString path = findProgram(QString::fromLatin1(name));
        if (!path.isEmpty())
            return SettingsCommand{path, {QString::fromLatin1(pane)}};
    }
    return std::nullopt;
}

bool SimulatedWorkspace::openURL(const QUrl &url)
{
    std::lock_guard lock(m_mutex);
    if (!m_opensURLs)
        return false;
    m_openedURLs.append(url);
    return true;
}

bool SimulatedWorkspace::canOpenURL(const QUrl &) const
{
    std::lock_guard lock(m_mutex);
    return m_opensURLs;
}

void SimulatedWorkspace::setOpensURLs(bool opens)
{
    std::lock_guard lock(m_mutex);
    m_opensURLs = opens;
}

QList<QUrl> SimulatedWorkspace::openedURLs() const
{
    std::lock_guard lock(m_mutex);
    return m_openedURLs;
}

int Workspace::observerCount(Event event) const
{
    return m_observers.count(event);
}

// The result follows the order of runningApplications(), not that of the argument; a repeated
// number counts once and one that does not run is left out.
QList<RunningApplication> Workspace::applicationsOfProcesses(const QList<qint64> &processIdentifiers) const
{
    const QSet<qint64> wanted(processIdentifiers.cbegin(), processIdentifiers.cend());
    QList<RunningApplication> matching;
    for (const RunningApplication &application : runningApplications()) {
        if (wanted.contains(application.processIdentifier))
            matching.append(application);
    }
    return matching;
}

QList<RunningApplication> Workspace::runningApplications(const QString &bundleIdentifier) const
{
    QList<RunningApplication> matching;
    for (const RunningApplication &application : runningApplications()) {
        if (application.bundleIdentifier == bundleIdentifier)
            matching.append(application);
    }
    return matching;
}

// Makes a full listing to find one number. In the simulated workspace that also raises the read
// count, so activate(), forceTerminate() and frontmostApplication() can add to it.
std::optional<RunningApplication> Workspace::runningApplication(qint64 processIdentifier) const
{
    for (const RunningApplication &application : runningApplications()) {
        if (application.processIdentifier == processIdentifier)
            return application;
    }
    return std::nullopt;
}

bool Workspace::isRunning(const QString &bundleIdentifier) const
{
    return !runningApplications(bundleIdentifier).isEmpty();
}

QSet<QString> Workspace::runningBundleIdentifiers() const
{
    QSet<QString> identifiers;
    for (const RunningApplication &application : runningApplications()) {
        if (application.bundleIdentifier)
            identifiers.insert(*application.bundleIdentifier);
    }
    return identifiers;
}

// Simulated

QList<RunningApplication> SimulatedWorkspace::runningApplications() const
{
    std::lock_guard lock(m_mutex);
    ++m_runningApplicationsReads;
    return m_running;
}

bool SimulatedWorkspace::terminate(const RunningApplication &application)
{
    QuitBehaviour behaviour = QuitBehaviour::Quits;
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the check, so a request to an application that has already gone still
        // shows in terminateRequests().
        m_terminateRequests.append(application.processIdentifier);
        const auto found = m_behaviour.find(application.processIdentifier);
        if (found != m_behaviour.end())
            behaviour = found->second;
        const bool running = std::any_of(m_running.begin(), m_running.end(), [&](const RunningApplication &a) {
            return a.processIdentifier == application.processIdentifier;
        });
        if (!running)
            return false;
    }
    // Outside the lock, because removeApplication() takes the same mutex and then runs observers.
    // An ignored request counts as delivered and gives true, although the application stays.
    switch (behaviour) {
    case QuitBehaviour::Quits:
        removeApplication(application.processIdentifier);
        return true;
    case QuitBehaviour::IgnoresRequest:
        return true;
    case QuitBehaviour::RefusesRequest:
        return false;
    }
    return false;
}

bool SimulatedWorkspace::forceTerminate(const RunningApplication &application)
{
    {
        std::lock_guard lock(m_mutex);
        m_forceTerminateRequests.append(application.processIdentifier);
    }
    // The quit behaviour set for the process plays no part here.
    if (!runningApplication(application.processIdentifier))
        return false;
    removeApplication(application.processIdentifier);
    return true;
}

std::optional<RunningApplication> SimulatedWorkspace::frontmostApplication() const
{
    std::optional<qint64> pid;
    {
        std::lock_guard lock(m_mutex);
        pid = m_frontmost;
    }
    return pid ? runningApplication(*pid) : std::nullopt;
}

std::optional<RunningApplication> SimulatedWorkspace::fullScreenApplication() const
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_frontmostFillsScreen)
            return std::nullopt;
    }
    return frontmostApplication();
}

void SimulatedWorkspace::setFrontmostFillsScreen(bool fills)
{
    std::lock_guard lock(m_mutex);
    m_frontmostFillsScreen = fills;
}

RunningApplication SimulatedWorkspace::addRunning(const std::optional<QString> &bundleIdentifier,
                                                  const std::optional<QString> &localizedName, bool ofThisSession)
{
    std::lock_guard lock(m_mutex);
    RunningApplication application;
    // The number goes up with each application, so a new one does not take the number of one that
    // has gone. Nothing is notified here; launch() adds in the same way and then tells the
    // observers.
    application.processIdentifier = m_nextPid++;
    application.bundleIdentifier = bundleIdentifier;
    application.localizedName = localizedName;
    application.ofThisSession = ofThisSession;
    m_running.append(application);
    return application;
}

RunningApplication SimulatedWorkspace::launch(const std::optional<QString> &bundleIdentifier,
                                              const std::optional<QString> &localizedName)
{
    const RunningApplication application = addRunning(bundleIdentifier, localizedName);
    notify(Event::DidLaunchApplication, application);
    notify(Event::DidChangeApplications, std::nullopt);
    return application;
}

void SimulatedWorkspace::activate(qint64 processIdentifier)
{
    const auto application = runningApplication(processIdentifier);
    if (!application)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_frontmost = processIdentifier;
    }
    notify(Event::DidActivateApplication, application);
}

void SimulatedWorkspace::wake()
{
    notify(Event::DidWake, std::nullopt);
}

void SimulatedWorkspace::unlockSession()
{
    notify(Event::SessionDidUnlock, std::nullopt);
}

void SimulatedWorkspace::wakeScreens()
{
    notify(Event::ScreensDidWake, std::nullopt);
}

void SimulatedWorkspace::setQuitBehaviour(qint64 processIdentifier, QuitBehaviour behaviour)
{
    std::lock_guard lock(m_mutex);
    m_behaviour[processIdentifier] = behaviour;
}

int SimulatedWorkspace::runningApplicationsReads() const
{
    std::lock_guard lock(m_mutex);
    return m_runningApplicationsReads;
}

QList<qint64> SimulatedWorkspace::terminateRequests() const
{
    std::lock_guard lock(m_mutex);
    return m_terminateRequests;
}

QList<qint64> SimulatedWorkspace::forceTerminateRequests() const
{
    std::lock_guard lock(m_mutex);
    return m_forceTerminateRequests;
}

void SimulatedWorkspace::removeApplication(qint64 processIdentifier)
{
    std::optional<RunningApplication> removed;
    {
        std::lock_guard lock(m_mutex);
        for (qsizetype i = 0; i < m_running.size(); ++i) {
            if (m_running.at(i).processIdentifier == processIdentifier) {
                removed = m_running.takeAt(i);
                break;
            }
        }
        if (m_frontmost == processIdentifier)
            m_frontmost.reset();
    }
    // A number that was not running removes nothing and notifies nothing.
    if (removed) {
        notify(Event::DidTerminateApplication, removed);
        notify(Event::DidChangeApplications, std::nullopt);
    }
}

// Linux

LinuxWorkspace::LinuxWorkspace(MainLoop &mainLoop, QString procRoot,
                               std::shared_ptr<const ApplicationIdentity> identity,
                               std::shared_ptr<X11ActiveWindow> activeWindow)
    : m_mainLoop(mainLoop), m_procRoot(std::move(procRoot)),
      m_identity(identity ? std::move(identity) : std::make_shared<const ApplicationIdentity>(m_procRoot)),
      m_activeWindow(std::move(activeWindow)), m_buses(std::make_unique<WorkspaceBuses>())
{
}

// Replacing the buses after the delegated constructor is early enough: updateWakeSignals() first
// uses them when an observer asks for a wake event.
LinuxWorkspace::LinuxWorkspace(MainLoop &mainLoop, QString procRoot,
                               std::shared_ptr<const ApplicationIdentity> identity,
                               std::shared_ptr<X11ActiveWindow> activeWindow, const WorkspaceBuses &buses)
    : LinuxWorkspace(mainLoop, std::move(procRoot), std::move(identity), std::move(activeWindow))
{
    *m_buses = buses;
}

// Not owned: the list must stay alive while it is set here. With null, processes are identified
// without window classes.
void LinuxWorkspace::setWindowList(const WindowList *windows)
{
    m_windows = windows;
}

// Class and instance names by process, taken from the frontmost of its windows that has one. If
// process 7 has a nameless window in front of one with class Foo and instance foo, the result for
// 7 is Foo, foo. An unreadable list counts as no windows.
QHash<qint64, QStringList> LinuxWorkspace::windowClasses() const
{
    QHash<qint64, QStringList> classes;
    const auto windows = m_windows ? m_windows->onScreenWindows() : std::nullopt;
    for (const WindowListEntry &window : windows.value_or(QList<WindowListEntry>())) {
        if (!window.ownerPid || classes.contains(*window.ownerPid))
            continue;
        QStringList names;
        for (const auto &name : {window.windowClass, window.windowInstance})
            if (name && !name->isEmpty())
                names.append(*name);
        if (!names.isEmpty())
            classes.insert(*window.ownerPid, names);
    }
    return classes;
}

void LinuxWorkspace::setURLOpener(URLOpener opener)
{
    m_urlOpener = std::move(opener);
}

// A web URL needs a host, and a file URL an absolute path on this machine: an empty host or
// localhost passes, in whatever case it is written, while a host named server does not. Other
// schemes are refused.
bool LinuxWorkspace::opensOnDesktop(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    if (scheme == QLatin1String("file")) {
        const QString host = url.host();
        const bool local = host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
        return local && url.path().startsWith(QLatin1Char('/'));
    }
    return false;
}

namespace {

std::optional<Workspace::SettingsCommand> installedSettingsPane(const QUrl &url)
{
    return Workspace::settingsPaneCommand(url,
                                          [](const QString &name) { return QStandardPaths::findExecutable(name); });
}

} // namespace

bool LinuxWorkspace::openURL(const QUrl &url)
{
    // Settings URLs come first, since opensOnDesktop() refuses their scheme. The program is
    // detached and outlives this QProcess; the result tells whether it started, not whether it
    // showed the pane.
    if (const auto command = installedSettingsPane(url)) {
        // Its output is its own, not our log capture's.
        QProcess process;
        process.setProgram(command->program);
        process.setArguments(command->arguments);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        return process.startDetached();
    }
    if (!opensOnDesktop(url))
        return false;
    return m_urlOpener ? m_urlOpener(url) : QDesktopServices::openUrl(url);
}

bool LinuxWorkspace::canOpenURL(const QUrl &url) const
{
    return opensOnDesktop(url) || installedSettingsPane(url).has_value();
}

LinuxWorkspace::~LinuxWorkspace()
{
    *m_alive = false;
    // Its handler calls notify() on this object, so it goes before the other members.
    m_wakeSignals.reset();
    if (m_watchingActivation && m_toplevels)
        m_toplevels->stopWatching();
    if (m_watchingActivation && m_activeWindow)
        m_activeWindow->stopWatching();
}

// Set this before observers are added: updateActivationWatch() picks its source when it starts
// watching and does not switch while it watches.
void LinuxWorkspace::setToplevels(std::shared_ptr<WaylandToplevels> toplevels)
{
    m_toplevels = std::move(toplevels);
}

bool LinuxWorkspace::readsToplevels() const
{
    return m_toplevels && m_toplevels->isAvailable();
}

// Turns a window's app id into an application. Without a desktop entry the app id itself serves as
// the name. With one, a running process of that application is given, or, if there is none, an
// application without a process number, which terminate() ends by asking its windows to close.
std::optional<RunningApplication> LinuxWorkspace::windowApplication(const QString &appId) const
{
    RunningApplication application;
    application.bundleIdentifier = m_identity->desktopIdForAppId(appId);
    if (!application.bundleIdentifier) {
        application.localizedName = appId;
        return application;
    }
    // The application's first process: one whose parent is no process of the same application
    // (a browser's helpers are the browser's).
    const QList<RunningApplication> running = runningApplications();
    std::set<qint64> ofApplication;
    for (const RunningApplication &candidate : running) {
        if (candidate.bundleIdentifier == application.bundleIdentifier)
            ofApplication.insert(candidate.processIdentifier);
    }
    for (const RunningApplication &candidate : running) {
        if (!ofApplication.count(candidate.processIdentifier))
            continue;
        // parentProcess() reads the real /proc, so with another root the first match, the one with
        // the lowest number, is taken. With processes 100 (parent 1) and 120 (parent 100) of one
        // application, 100 is returned: its parent is outside the set, while the parent of 120 is
        // in it.
        const auto parent =
            m_procRoot == QLatin1String("/proc") ? parentProcess(candidate.processIdentifier) : std::nullopt;
        if (!parent || !ofApplication.count(*parent))
            return candidate;
    }
    application.localizedName = m_identity->displayName(*application.bundleIdentifier).value_or(appId);
    return application;
}

std::optional<RunningApplication> LinuxWorkspace::application(qint64 pid,
                                                              const std::optional<QString> &windowClass) const
{
    const auto process = ApplicationIdentity::readProcess(m_procRoot, pid);
    if (!process)
        return std::nullopt;
    // The window in front is asked about on every activation and by each Smart Pause probe.
    std::lock_guard lock(m_identifiedMutex);
    // The process is read on each call because its start time shows whether the number still
    // belongs to the remembered process. Another window class calls for a new identification,
    // since the class takes part in finding the desktop entry.
    if (m_lastFront && std::get<2>(*m_lastFront).processIdentifier == pid &&
        std::get<0>(*m_lastFront) == process->startTime && std::get<1>(*m_lastFront) == windowClass)
        return std::get<2>(*m_lastFront);
    RunningApplication found = application(*process, windowClass);
    m_lastFront.emplace(process->startTime, windowClass, found);
    return found;
}

// Identifies without looking at a cache; the callers keep the result. The name comes from the
// desktop entry, or else from the process, and stays unset when both lack one.
RunningApplication LinuxWorkspace::application(const ApplicationIdentity::Process &process,
                                               const std::optional<QString> &windowClass) const
{
    ++m_identifications;
    RunningApplication application;
    application.processIdentifier = process.pid;
    application.bundleIdentifier = m_identity->desktopId(process, windowClass);
    if (application.bundleIdentifier)
        application.localizedName = m_identity->displayName(*application.bundleIdentifier);
    const QString name = process.name.trimmed();
    if (!application.localizedName && !name.isEmpty())
        application.localizedName = name;
    application.executablePath = process.executable;
    // Read from its environment only for a process that some list may show.
    application.ofThisSession = !application.bundleIdentifier || !m_identity->ofAnotherSession(process.pid);
    // sendSignal() compares this with a start read from the real /proc, so a start from another
    // root is not recorded.
    if (m_procRoot == QLatin1String("/proc"))
        application.startTime = process.startTime;
    return application;
}

QList<qint64> LinuxWorkspace::processIds() const
{
    // Read with readdir: the poll lists the folder every two seconds, and QDir's sorted listing
    // cost several times the reading itself.
    QList<qint64> pids;
    const QByteArray root = QFile::encodeName(m_procRoot);
    DIR *folder = ::opendir(root.constData());
    if (!folder)
        return pids;
    while (const dirent *entry = ::readdir(folder)) {
        const char *name = entry->d_name;
        if (name[0] < '0' || name[0] > '9')
            continue;
        char *end = nullptr;
        const long long pid = std::strtoll(name, &end, 10);
        if (*end != '\0')
            continue;
        // A file system may give no type, and a link has to be followed, so these two are settled
        // with stat. Other entries that are not folders are dropped without that call.
        if (entry->d_type != DT_DIR) {
            struct stat info {};
            const QByteArray path = root + '/' + name;
            if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK)
                continue;
            if (::stat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
                continue;
        }
        pids.append(pid);
    }
    ::closedir(folder);
    // The order matters to callers: listProcesses() uses a binary search on this list, and poll()
    // compares it with the last one item by item.
    std::sort(pids.begin(), pids.end());
    return pids;
}

namespace {

std::optional<qint64> readNumber(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char text[32] = {};
    // The last byte stays zero to end the text for strtoll, which stops at the newline. An empty
    // file or text that does not start with a number gives none, so 0 remains a value that was
    // read.
    const ssize_t size = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (size <= 0)
        return std::nullopt;
    char *end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    return end != text ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

std::optional<qint64> ProcessNumbers::lastHandedOut(const QString &procRoot)
{
    return readNumber(procRoot + QStringLiteral("/sys/kernel/ns_last_pid"));
}

std::optional<qint64> ProcessNumbers::limit(const QString &procRoot)
{
    return readNumber(procRoot + QStringLiteral("/sys/kernel/pid_max"));
}

// Works out which numbers may have gone to new processes since the previous listing. The range
// runs from the number read before that listing to the one read after this listing, so it also
// covers processes that started while the previous listing was being made. None means that nothing
// is known, and kept processes have to be checked again.
std::optional<ProcessNumbers::Reused> ProcessNumbers::listed(std::optional<qint64> lastBefore,
                                                             std::optional<qint64> lastAfter, qint64 limit,
                                                             std::chrono::steady_clock::time_point at)
{
    // Taken out first: a listing without `lastBefore` breaks the chain, and the next one gets no
    // range either.
    const auto previous = std::exchange(m_last, std::nullopt);
    if (lastBefore)
        m_last = std::make_pair(*lastBefore, at);
    // The span below is a remainder, so a full round of the numbers would look like a small step.
    // After too long a gap no range is given.
    if (!previous || !lastAfter || limit <= 0 || at - previous->second > longestGap)
        return std::nullopt;
    // Adding the limit keeps the remainder from being negative when the numbers wrap. With a limit
    // of 32768, going from 32760 to 10 gives -32750 and then 18. A step back from 100 to 90 gives
    // 32758, more than half the limit, and is not believed.
    const qint64 span = ((*lastAfter - previous->first) % limit + limit) % limit;
    if (span > limit / 2)
        return std::nullopt;
    return Reused{previous->first, *lastAfter, limit};
}

QList<qint64> LinuxWorkspace::listProcesses() const
{
    // The last number is read on both sides of the listing, so that a process which starts during
    // it falls into this range or the next one.
    const auto before = ProcessNumbers::lastHandedOut(m_procRoot);
    const QList<qint64> pids = processIds();
    const auto after = ProcessNumbers::lastHandedOut(m_procRoot);
    std::lock_guard lock(m_identifiedMutex);
    // 0 stands for a limit not known: listed() then gives no range, and the file is tried again at
    // the next listing.
    if (!m_pidLimit)
        m_pidLimit = ProcessNumbers::limit(m_procRoot).value_or(0);
    const auto reused = m_processNumbers.listed(before, after, m_pidLimit, std::chrono::steady_clock::now());
    for (auto it = m_identified.begin(); it != m_identified.end();) {
        // Dropping processes that are gone keeps the cache from growing with everything that ever
        // ran.
        if (!std::binary_search(pids.cbegin(), pids.cend(), it->first)) {
            it = m_identified.erase(it);
            continue;
        }
        // A number outside the range handed out since the last listing still belongs to the same
        // process, so identify() may use its entry without reading the stat file. With no range
        // the entry stays, but its start is compared first.
        it->second.current = reused && !reused->contains(it->first);
        ++it;
    }
    return pids;
}

// Gives the application of a process, or none if it has gone or belongs to another user. There are
// three stages: the kept entry on the word of the last listing, the kept entry after its start
// time is compared, and a new identification. No lock is held during the last, so two threads may
// both do it, and the later result is kept.
std::optional<RunningApplication> LinuxWorkspace::identify(qint64 pid, const QStringList &windowClasses,
                                                           bool mayTrustListing) const
{
    // A process read before its window showed is read again once it has one, and then only
    // while its windows' classes change.
    const auto answers = [&](const Identified &known) {
        // An entry without an identifier serves until the classes differ. Kept without classes and
        // then asked for with Foo, the process is identified again; asked for with Foo once more,
        // the entry is used.
        return !known.application || known.application->bundleIdentifier || windowClasses.isEmpty() ||
               known.windowClasses == windowClasses;
    };
    // An exec keeps the number and the start (a browser's wrapper script execs the browser): a
    // process kept is read again once its exe link names another program.
    if (mayTrustListing) {
        std::lock_guard lock(m_identifiedMutex);
        const auto cached = m_identified.find(pid);
        if (cached != m_identified.end() && cached->second.current && answers(cached->second) &&
            (!cached->second.application ||
             ApplicationIdentity::executable(m_procRoot, pid) == cached->second.application->executablePath))
            return cached->second.application;
    }
    // One read of the stat file gives the owner, and the start that tells a process from one
    // that took its number over.
    const auto process = ApplicationIdentity::readProcess(m_procRoot, pid);
    ++m_processReads;
    if (!process)
        return std::nullopt;
    {
        std::lock_guard lock(m_identifiedMutex);
        const auto cached = m_identified.find(pid);
        if (cached != m_identified.end() && cached->second.startTime == process->startTime &&
            answers(cached->second) &&
            (!cached->second.application || cached->second.application->executablePath == process->executable)) {
            cached->second.current = true;
            return cached->second.application;
        }
    }
    // Kept with no application, so that another user's process is not identified again while its
    // number and start stay the same.
    if (process->owner != ::getuid()) {
        std::lock_guard lock(m_identifiedMutex);
        m_identified.insert_or_assign(pid, Identified{process->startTime, std::nullopt, {}, true});
        return std::nullopt;
    }
    RunningApplication found = application(*process, windowClasses.isEmpty() ? std::nullopt
                                                                              : std::optional<QString>(windowClasses[0]));
    // The remaining names are tried until one leads to a desktop entry, so an earlier name wins
    // over a later one.
    for (qsizetype i = 1; i < windowClasses.size() && !found.bundleIdentifier; ++i)
        found = application(*process, windowClasses[i]);
    // As the desktops' own docks do: a class that names an entry's id ("Chromium" for
    // chromium.desktop, whose profile-specific instance name matches nothing).
    for (qsizetype i = 0; i < windowClasses.size() && !found.bundleIdentifier; ++i) {
        if (const auto id = m_identity->desktopIdForAppId(windowClasses[i].toLower())) {
            found.bundleIdentifier = id;
            found.localizedName = m_identity->displayName(*id).value_or(found.localizedName.value_or(QString()));
            // application() does not look at the session of a process without an entry, so this is
            // read now that one was found.
            found.ofThisSession = !m_identity->ofAnotherSession(pid);
        }
    }
    std::lock_guard lock(m_identifiedMutex);
    m_identified.insert_or_assign(pid, Identified{process->startTime, found, windowClasses, true});
    return found;
}

QList<RunningApplication> LinuxWorkspace::runningApplications() const
{
    // Held until the last process is identified: another listing in between would change the
    // `current` marks that identify() relies on.
    std::lock_guard listing(m_listingMutex);
    QList<RunningApplication> applications;
    const QList<qint64> pids = listProcesses();
    const QHash<qint64, QStringList> classes = windowClasses();
    for (const qint64 pid : pids) {
        if (auto found = identify(pid, classes.value(pid)))
            applications.append(*found);
    }
    return applications;
}

// Reads the processes asked for instead of listing the whole folder. The result is in rising order
// of number, without repeats, and leaves out those that have gone or belong to another user.
QList<RunningApplication> LinuxWorkspace::applicationsOfProcesses(const QList<qint64> &processIdentifiers) const
{
    QList<qint64> pids = processIdentifiers;
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    QList<RunningApplication> applications;
    const QHash<qint64, QStringList> classes = windowClasses();
    // No listing to trust here: each start is read.
    for (const qint64 pid : std::as_const(pids)) {
        if (auto found = identify(pid, classes.value(pid), false))
            applications.append(*found);
    }
    return applications;
}

QList<RunningApplication> LinuxWorkspace::observedApplications() const
{
    // Once the poll has run, its last result is given, which costs no reading but may be about two
    // seconds old. Before the first poll m_lastSeen is still empty, so the processes are listed
    // instead.
    if (!m_pollTimer || !m_hasPolled)
        return runningApplications();
    QList<RunningApplication> applications;
    applications.reserve(qsizetype(m_lastSeen.size()));
    for (const auto &[pid, application] : m_lastSeen)
        applications.append(application);
    return applications;
}

int LinuxWorkspace::identifications() const
{
    return m_identifications;
}

std::optional<qint64> LinuxWorkspace::parentProcess(qint64 pid)
{
    const auto process = ApplicationIdentity::readProcess(QStringLiteral("/proc"), pid);
    return process ? std::optional<qint64>(process->parent) : std::nullopt;
}

std::optional<quint64> LinuxWorkspace::processStartTime(qint64 pid)
{
    const auto process = ApplicationIdentity::readProcess(QStringLiteral("/proc"), pid);
    return process ? std::optional<quint64>(process->startTime) : std::nullopt;
}

bool LinuxWorkspace::maySignal(qint64 processIdentifier) const
{
    const qint64 self = qint64(::getpid());
    if (processIdentifier <= 1 || processIdentifier == self)
        return false;
    const QFileInfo dir(QStringLiteral("/proc/") + QString::number(processIdentifier));
    if (!dir.exists() || dir.ownerId() != ::getuid())
        return false;
    // The programs this one started (the separation service, the keep-alive watcher, dig)
    // inherit the identity of whatever started it, so they are spared by descent.
    qint64 pid = processIdentifier;
    // Climbs from parent to parent. If this program is 500, process 620 with parent 600, itself
    // started by 500, is refused at the second step; one whose line reaches 1 without meeting 500
    // is allowed. A parent that cannot be read, or a line longer than the bound, means refusal.
    for (int depth = 0; depth < 4096; ++depth) {
        const auto parent = parentProcess(pid);
        if (!parent)
            return false;
        if (*parent == self)
            return false;
        if (*parent <= 1)
            return true;
        pid = *parent;
    }
    return false;
}

bool LinuxWorkspace::sendSignal(const RunningApplication &application, int signal) const
{
    const qint64 processIdentifier = application.processIdentifier;
    // This also turns away the 0 of an application known by its windows. A number too large for
    // pid_t would be cut to a different one in the cast below.
    if (processIdentifier <= 1 || processIdentifier > std::numeric_limits<pid_t>::max())
        return false;
    // Through a pidfd: once it is open the signal reaches this process or none. The start time
    // read after opening it tells that it is still the process that was identified.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid_t(processIdentifier), 0));
    if (pidfd < 0)
        return false;
    bool sent = false;
    // A start of 0 means that none was recorded, and the comparison is left out.
    const bool same = application.startTime == 0 || processStartTime(processIdentifier) == application.startTime;
    if (same && maySignal(processIdentifier))
        sent = ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
    ::close(pidfd);
    return sent;
}

bool LinuxWorkspace::terminate(const RunningApplication &application)
{
    if (application.processIdentifier != 0 || !application.bundleIdentifier || !readsToplevels())
        return sendSignal(application, SIGTERM);
    // Known only by its windows: they are asked to close.
    QSet<QString> appIds;
    for (const WaylandToplevel &window : m_toplevels->toplevels()) {
        // Several app ids may lead to the same desktop entry. The set holds each once, as close()
        // already asks the windows that share an id.
        if (m_identity->desktopIdForAppId(window.appId) == application.bundleIdentifier)
            appIds.insert(window.appId);
    }
    int asked = 0;
    for (const QString &appId : std::as_const(appIds))
        asked += m_toplevels->close(appId);
    return asked > 0;
}

bool LinuxWorkspace::forceTerminate(const RunningApplication &application)
{
    return sendSignal(application, SIGKILL);
}

std::optional<RunningApplication> LinuxWorkspace::frontmostApplication() const
{
    // Where the compositor lists its windows, its answer is final: with no window activated the
    // result is none, without turning to X11.
    if (readsToplevels()) {
        const auto window = m_toplevels->activated();
        return window ? windowApplication(window->appId) : std::nullopt;
    }
    if (!m_activeWindow)
        return std::nullopt;
    const auto window = m_activeWindow->activeWindow();
    if (!window || !window->pid)
        return std::nullopt;
    return application(*window->pid, window->windowClass);
}

std::optional<RunningApplication> LinuxWorkspace::fullScreenApplication() const
{
    // Known from the toplevel list alone; without it the answer is none even if an X11 window
    // fills the screen.
    if (!readsToplevels())
        return std::nullopt;
    const auto window = m_toplevels->activated();
    return window && window->fullscreen ? windowApplication(window->appId) : std::nullopt;
}

Workspace::Token LinuxWorkspace::addObserver(Event event, Observer observer)
{
    // Registered first, because the updates below count the observers to decide what has to run.
    const Token token = Workspace::addObserver(event, std::move(observer));
    updatePolling();
    updateActivationWatch();
    updateWakeSignals();
    return token;
}

void LinuxWorkspace::removeObserver(Token token)
{
    Workspace::removeObserver(token);
    updatePolling();
    updateActivationWatch();
    updateWakeSignals();
}

void LinuxWorkspace::updateWakeSignals()
{
    const bool wanted = observerCount(Event::DidWake) > 0 || observerCount(Event::SessionDidUnlock) > 0 ||
                        observerCount(Event::ScreensDidWake) > 0;
    // Kept once made: an observer may remove itself from inside a signal's handler.
    if (!wanted || m_wakeSignals)
        return;
    m_wakeSignals = std::make_unique<DesktopWakeSignals>(*m_buses, [this](DesktopWakeSignals::Kind kind) {
        switch (kind) {
        case DesktopWakeSignals::Kind::didWake:
            notify(Event::DidWake, std::nullopt);
            break;
        case DesktopWakeSignals::Kind::sessionDidUnlock:
            notify(Event::SessionDidUnlock, std::nullopt);
            break;
        case DesktopWakeSignals::Kind::screensDidWake:
            notify(Event::ScreensDidWake, std::nullopt);
            break;
        }
    });
}

namespace {

// Applications known by their windows have no process number, so the number alone would not tell
// two of them apart; the identifier does.
std::optional<std::pair<qint64, std::optional<QString>>> frontmostKey(const std::optional<RunningApplication> &front)
{
    if (!front)
        return std::nullopt;
    return std::make_pair(front->processIdentifier, front->bundleIdentifier);
}

} // namespace

void LinuxWorkspace::updateActivationWatch()
{
    const bool toplevels = readsToplevels();
    if (!toplevels && !m_activeWindow)
        return;
    const bool wanted = observerCount(Event::DidActivateApplication) > 0;
    if (wanted && !m_watchingActivation) {
        // The application already in front is the starting point, so it is not reported as a new
        // activation.
        m_lastFrontmost = frontmostKey(frontmostApplication());
        // A posted call may come after this object has gone. The weak pointer expires with
        // m_alive, and the call then does nothing.
        const std::weak_ptr<bool> alive = m_alive;
        auto changed = [this, alive] {
            // The toplevels call on their connection's thread, so the work is posted to the main
            // loop, and the observers are told from there.
            m_mainLoop.post([this, alive] {
                if (alive.lock())
                    activeWindowChanged();
            });
        };
        if (toplevels) {
            m_toplevels->watch(std::move(changed));
            m_watchingActivation = true;
        } else {
            // If the watch could not start, this stays false and the next change of observers
            // tries again.
            m_watchingActivation = m_activeWindow->watch(std::move(changed));
        }
    } else if (!wanted && m_watchingActivation) {
        // The toplevels may have become unavailable since the watch began, so their state now does
        // not tell which source was used; both are stopped.
        if (m_toplevels)
            m_toplevels->stopWatching();
        if (m_activeWindow)
            m_activeWindow->stopWatching();
        m_watchingActivation = false;
    }
}

void LinuxWorkspace::activeWindowChanged()
{
    const auto front = frontmostApplication();
    // The new key is stored even when nothing is notified. Going from an application to none and
    // back to it therefore notifies again on the return.
    const auto key = frontmostKey(front);
    // Another window of the same application is no new activation.
    if (key == std::exchange(m_lastFrontmost, key) || !front)
        return;
    notify(Event::DidActivateApplication, front);
}

void LinuxWorkspace::updatePolling()
{
    const bool wanted = observerCount(Event::DidLaunchApplication) > 0 ||
                        observerCount(Event::DidTerminateApplication) > 0 ||
                        observerCount(Event::DidChangeApplications) > 0;
    // One timer serves the three process events: the first observer of one of them starts it, and
    // it stops when none is left.
    if (wanted && !m_pollTimer) {
        // The processes running now are only listed, not read: the first poll reads them, after
        // the program's start, and reports none as launched (nor one gone before it as quit).
        m_hasBaseline = true;
        m_lastSeen.clear();
        m_lastPassedOver.clear();
        m_lastListed.clear();
        const QList<qint64> running = processIds();
        m_unreadBaseline = std::set<qint64>(running.cbegin(), running.cend());
        m_pollTimer = m_mainLoop.repeating(std::chrono::seconds(2), [this] { poll(); });
    } else if (!wanted && m_pollTimer) {
        m_pollTimer.reset();
        m_hasPolled = false;
        m_lastSeen.clear();
        m_lastPassedOver.clear();
        m_lastListed.clear();
    }
}

void LinuxWorkspace::poll()
{
    // A number stays with its process for the process's life; the kernel hands it out again
    // only after going round the whole range. So a listing like the last one changes nothing.
    std::unique_lock listing(m_listingMutex);
    const QList<qint64> pids = listProcesses();
    if (m_hasPolled && m_hasBaseline && pids.size() == m_lastListed.size() &&
        std::equal(pids.cbegin(), pids.cend(), m_lastListed.cbegin()))
        return;
    // What ran at the last poll and runs still moves over; what is left of it has quit.
    std::map<qint64, RunningApplication> gone = std::exchange(m_lastSeen, {});
    std::vector<qint64> passedOver;
    std::vector<RunningApplication> launched;
    for (const qint64 pid : pids) {
        // extract() takes the entry out of `gone`. If 10 and 20 were seen and 20 and 30 run now,
        // 20 moves over, 30 is reported as launched if it has an application, and 10 is left to be
        // reported as quit.
        if (auto seen = gone.extract(pid)) {
            m_lastSeen.insert(std::move(seen));
        } else if (std::binary_search(m_lastPassedOver.cbegin(), m_lastPassedOver.cend(), pid)) {
            // identify() gave none for this number at an earlier poll; it is not asked again while
            // the number stays listed.
            passedOver.push_back(pid);
        } else if (auto found = identify(pid)) {
            if (!m_unreadBaseline.count(pid))
                launched.push_back(*found);
            m_lastSeen.emplace(pid, std::move(*found));
        } else {
            passedOver.push_back(pid);
        }
    }
    // Filled in the rising order of `pids`, as the binary search above needs at the next poll.
    m_lastPassedOver = std::move(passedOver);
    m_lastListed = pids;
    m_unreadBaseline.clear();
    // Released before the observers run, since one that calls runningApplications() takes the same
    // mutex.
    listing.unlock();
    const bool firstPoll = !std::exchange(m_hasPolled, true);
    if (!std::exchange(m_hasBaseline, true))
        return;
    // Launches are told before quits, and one change of the list follows for the whole poll.
    for (const RunningApplication &application : launched)
        notify(Event::DidLaunchApplication, application);
    for (const auto &[pid, application] : gone)
        notify(Event::DidTerminateApplication, application);
    // The first poll reads what ran before the watching began: its list is new to observers.
    if (!launched.empty() || !gone.empty() || (firstPoll && !m_lastSeen.empty()))
        notify(Event::DidChangeApplications, std::nullopt);
}
