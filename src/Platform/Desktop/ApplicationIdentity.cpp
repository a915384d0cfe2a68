/*
 * Works out which desktop entry a process belongs to, by reading its folder under the process root
 * and looking up what it finds in the desktop entries and package lists. A query by pid becomes a
 * Process record through readProcess; resolve then consults the cache, asks ownDesktopId about the
 * process itself and, failing that, puts the question to its parent. A candidate id counts only
 * when its entry names an application, so a search goes on past entries that do not. The mutex
 * guards just the cache and is not held while files are read.
 */
#include "Platform/Desktop/ApplicationIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads in chunks until the end instead of asking for the size first, because files in /proc
// report a size of 0. An unreadable file and an empty one both give an empty array, and an error
// midway returns what was read so far.
QByteArray readFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // A signal interrupted the read before any data came; this is not the end of the file.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(chunk, qsizetype(got));
    }
    ::close(fd);
    return text;
}

// Undoes systemd's unit-name escaping ("\x2d" for "-").
QString unescapeUnitName(const QString &text)
{
    QByteArray out;
    const QByteArray bytes = text.toUtf8();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // The escape takes four bytes, so i + 3 must still be inside the text. For "\x2d" the two
        // digits give 45, which is "-"; i moves on by 3 and the loop adds the fourth. Anything
        // that is not a full escape is copied unchanged.
        if (bytes.at(i) == '\\' && i + 3 < bytes.size() && bytes.at(i + 1) == 'x') {
            bool ok = false;
            const int value = bytes.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out += char(value);
                i += 3;
                continue;
            }
        }
        out += bytes.at(i);
    }
    // Decoded only once all bytes are back, because one non-ASCII character may be spread over
    // several escapes.
    return QString::fromUtf8(out);
}

// Limits how many parents resolve climbs, so the recursion ends even if the parent links it reads
// form a loop.
constexpr int maximumAncestors = 64;

} // namespace

// A null argument is replaced by its default here, which lets the other methods use m_entries
// without a null check.
ApplicationIdentity::ApplicationIdentity(QString procRoot, std::shared_ptr<const DesktopEntries> entries,
                                         std::shared_ptr<const PackageFiles> packages)
    : m_procRoot(std::move(procRoot)),
      m_entries(entries ? std::move(entries) : std::make_shared<const DesktopEntries>()),
      m_packages(packages ? std::move(packages) : PackageFiles::system())
{
}

QString ApplicationIdentity::procPath(qint64 pid, const char *name) const
{
    return m_procRoot + QLatin1Char('/') + QString::number(pid) + QLatin1Char('/') + QLatin1String(name);
}

std::optional<QString> ApplicationIdentity::desktopIdFromCgroup(const QString &cgroupPath)
{
    // Only the last component names the unit; the slices above it are ignored.
    QString unit = cgroupPath.section(QLatin1Char('/'), -1);
    if (!unit.startsWith(QLatin1String("app-")))
        return std::nullopt;
    QStringList parts;
    if (unit.endsWith(QLatin1String(".scope"))) {
        unit.chop(int(qstrlen(".scope")));
        // "app-gnome-firefox-1234" splits into app, gnome, firefox and 1234; the last part goes
        // and firefox is the id. A "-" inside an id is written "\x2d" in the unit name, so the
        // split must come before the unescaping.
        parts = unit.split(QLatin1Char('-'));
        // app, [launcher,] id, random
        if (parts.size() < 3 || parts.size() > 4)
            return std::nullopt;
        parts.removeLast();
    } else if (unit.endsWith(QLatin1String(".service"))) {
        unit.chop(int(qstrlen(".service")));
        const qsizetype at = unit.indexOf(QLatin1Char('@'));
        if (at >= 0)
            unit.truncate(at);
        parts = unit.split(QLatin1Char('-'));
        if (parts.size() < 2 || parts.size() > 3)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    const QString id = unescapeUnitName(parts.last());
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

std::optional<qint64> ApplicationIdentity::parentFromStat(const QByteArray &stat)
{
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // Counting starts after the last ")", so "12 (a b) S 7 12" leaves "S", "7" and "12", and the
    // parent is at index 1.
    const QList<QByteArray> fields = stat.mid(close + 1).trimmed().split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    bool ok = false;
    const qint64 parent = fields.at(1).toLongLong(&ok);
    return ok ? std::optional<qint64>(parent) : std::nullopt;
}

QByteArray ApplicationIdentity::commandLine(const QString &procRoot, qint64 pid)
{
    if (pid <= 0)
        return {};
    return readFile(procRoot + QStringLiteral("/%1/cmdline").arg(pid));
}

namespace {

QString executableOf(const QByteArray &processFolder)
{
    char target[PATH_MAX];
    // readlink writes no terminating NUL, so the text is built from the returned length. A failure
    // gives an empty string.
    const ssize_t length = ::readlink((processFolder + "/exe").constData(), target, sizeof target);
    return length > 0 ? QFile::decodeName(QByteArray(target, qsizetype(length))) : QString();
}

} // namespace

std::optional<ApplicationIdentity::Process> ApplicationIdentity::readProcess(const QString &procRoot, qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    const QByteArray folder = QFile::encodeName(procRoot) + '/' + QByteArray::number(pid);
    // One read: the kernel writes the whole line at once, and the poll reads every new process.
    char text[1024];
    struct stat info {};
    const int fd = ::open((folder + "/stat").constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    ssize_t size = -1;
    // If fstat fails, size stays -1 and the process is rejected, so no owner is taken from the
    // zeroed struct.
    if (::fstat(fd, &info) == 0) {
        do
            size = ::read(fd, text, sizeof text - 1);
        while (size < 0 && errno == EINTR);
    }
    ::close(fd);
    if (size <= 0)
        return std::nullopt;
    // The read left one byte free for this terminator, which strtoull and strchr below rely on to
    // stop.
    text[size] = '\0';
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    const char *open = static_cast<const char *>(std::memchr(text, '(', size_t(size)));
    const char *close = static_cast<const char *>(memrchr(text, ')', size_t(size)));
    // There must be room for the ")" and the space after it. When nothing follows them, the scan
    // starts on the terminator and parses no field.
    if (!open || !close || close < open || close + 2 > text + size)
        return std::nullopt;
    Process process;
    process.pid = pid;
    process.owner = info.st_uid;
    process.name = QString::fromUtf8(open + 1, qsizetype(close - open - 1));
    // Field 4 is the parent, field 22 the start: the 2nd and 20th after the name.
    const char *at = close + 2;
    bool parsed = false;
    // Field 1 is the state. In "7 (sh) S 1 7 ..." the first step stands on "S" and the second
    // reads 1 as the parent. Fields other than 2 and 20 are skipped by jumping to the next space.
    for (int field = 1; field <= 20 && at && *at; ++field) {
        if (field == 2 || field == 20) {
            char *end = nullptr;
            errno = 0;
            const unsigned long long value = std::strtoull(at, &end, 10);
            if (end == at || errno != 0)
                return std::nullopt;
            if (field == 2)
                process.parent = qint64(value);
            else
                process.startTime = quint64(value);
            parsed = field == 20;
        }
        at = std::strchr(at, ' ');
        if (at)
            ++at;
    }
    // Set only once field 20 was read, so a line cut short is refused instead of yielding a start
    // time of 0, which would weaken the cache's check for reused pids.
    if (!parsed)
        return std::nullopt;
    // An unreadable link does not fail the read: the process is returned with an empty executable,
    // and its other fields still hold.
    process.executable = executableOf(folder);
    return process;
}

QString ApplicationIdentity::executable(const QString &procRoot, qint64 pid)
{
    return executableOf(QFile::encodeName(procRoot) + '/' + QByteArray::number(pid));
}

// False both for an id without an entry and for an entry that does not name an application.
bool ApplicationIdentity::namesApplication(const QString &id) const
{
    const auto entry = m_entries->entry(id);
    return entry && entry->namesApplication();
}

ApplicationIdentity::SessionDisplays ApplicationIdentity::SessionDisplays::ofThisProcess()
{
    return {qEnvironmentVariable("DISPLAY"), qEnvironmentVariable("WAYLAND_DISPLAY")};
}

namespace {
// ":0.0" and ":0" are one display: the screen number is left out.
QString x11DisplayOnly(const QString &display)
{
    const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
    // The search starts at the colon so that dots in a host name survive: "my.host:0.1" becomes
    // "my.host:0". A display without a screen number comes back whole.
    const qsizetype dot = display.indexOf(QLatin1Char('.'), colon < 0 ? 0 : colon);
    return dot < 0 ? display : display.left(dot);
}
} // namespace

// An environment that cannot be read yields no variables and therefore false. One differing
// display is enough for true, but a side that is empty here or in the process is not compared.
bool ApplicationIdentity::ofAnotherSession(qint64 pid) const
{
    QString x11;
    QString wayland;
    for (const QByteArray &variable : readFile(procPath(pid, "environ")).split('\0')) {
        if (variable.startsWith("DISPLAY="))
            x11 = QString::fromUtf8(variable.mid(int(qstrlen("DISPLAY="))));
        else if (variable.startsWith("WAYLAND_DISPLAY="))
            wayland = QString::fromUtf8(variable.mid(int(qstrlen("WAYLAND_DISPLAY="))));
    }
    // A process that names no display (a service, a tool) is no evidence of another session.
    const bool otherX11 =
        !x11.isEmpty() && !m_displays.x11.isEmpty() && x11DisplayOnly(x11) != x11DisplayOnly(m_displays.x11);
    const bool otherWayland = !wayland.isEmpty() && !m_displays.wayland.isEmpty() && wayland != m_displays.wayland;
    return otherX11 || otherWayland;
}

std::optional<QString> ApplicationIdentity::fromEnvironment(qint64 pid) const
{
    const QList<QByteArray> variables = readFile(procPath(pid, "environ")).split('\0');
    QString file;
    // Stays empty when the variable is absent, and an empty optional differs from any pid. Text
    // that is not a number gives 0, which matches no process that readProcess accepts.
    std::optional<qint64> launchedPid;
    for (const QByteArray &variable : variables) {
        if (variable.startsWith("GIO_LAUNCHED_DESKTOP_FILE="))
            file = QString::fromUtf8(variable.mid(int(qstrlen("GIO_LAUNCHED_DESKTOP_FILE="))));
        else if (variable.startsWith("GIO_LAUNCHED_DESKTOP_FILE_PID="))
            launchedPid = variable.mid(int(qstrlen("GIO_LAUNCHED_DESKTOP_FILE_PID="))).toLongLong();
    }
    // A child inherits the variables: they name the launched program, not the programs it starts,
    // and without the number they name nothing (any program can set the file's name).
    if (file.isEmpty() || launchedPid != pid)
        return std::nullopt;
    const auto id = m_entries->idForFile(file);
    if (!id || !namesApplication(*id))
        return std::nullopt;
    return id;
}

std::optional<QString> ApplicationIdentity::fromCgroup(qint64 pid) const
{
    const QList<QByteArray> lines = readFile(procPath(pid, "cgroup")).split('\n');
    // Looks for the second colon, as the path is the third field: in "0::/user.slice" it is at
    // index 2 and the path starts at 3.
    for (const QByteArray &line : lines) {
        // "0::/user.slice/.../app-gnome-firefox-1234.scope" (the unified hierarchy) or a v1 name.
        const qsizetype colon = line.indexOf(':', line.indexOf(':') + 1);
        // The empty piece after the last newline ends up here.
        if (colon < 0)
            continue;
        const auto id = desktopIdFromCgroup(QString::fromUtf8(line.mid(colon + 1)));
        if (id && namesApplication(*id))
            return id;
    }
    return std::nullopt;
}

// The first source to answer wins, so the order of these calls decides when sources disagree. The
// window class comes last and can be left out by passing none.
std::optional<QString> ApplicationIdentity::ownDesktopId(const Process &process,
                                                         const std::optional<QString> &windowClass) const
{
    if (auto id = fromEnvironment(process.pid))
        return id;
    if (auto id = fromCgroup(process.pid))
        return id;
    // The kernel gives the executable with its links resolved.
    if (const auto entry = m_entries->entryForExecutable(process.executable, DesktopEntries::LinksResolved);
        entry && entry->namesApplication())
        return entry->id;
    if (auto id = fromPackage(process.executable))
        return id;
    return fromWindowClass(windowClass);
}

std::optional<QString> ApplicationIdentity::fromPackage(const QString &executable) const
{
    // The entries whose wrapper script names the program and comes with it in one package: the
    // script starts it. Other programs of a package (its command-line tools) are not its
    // application, nor is a program some script of another package names.
    QStringList ids;
    QString started;
    // The entries are found by the bare file name, for example "chromium" for
    // /usr/lib/chromium/chromium; the package check below then confirms that script and program
    // belong together.
    for (const QString &id : m_entries->entriesWhoseScriptNames(QFileInfo(executable).fileName())) {
        const auto entry = m_entries->entry(id);
        if (!entry || !entry->namesApplication())
            continue;
        const QString script = m_entries->programOf(*entry);
        // The package is looked for by the names it likely has: the entry's, the script's, the
        // program's folder's (/usr/lib/chromium/chromium).
        const QStringList names{entry->id, QFileInfo(script).fileName(), QFileInfo(executable).dir().dirName()};
        if (script.isEmpty() || !m_packages->packageShipping({executable, script}, names))
            continue;
        // Entries of one script under several names are one application; others leave it open.
        if (!started.isEmpty() && started != script)
            return std::nullopt;
        // Remembers the script accepted so far. Two entries that both run /usr/bin/chromium leave
        // the first id as the answer; an accepted entry with a different script makes the result
        // empty.
        started = script;
        ids << entry->id;
    }
    if (ids.isEmpty())
        return std::nullopt;
    return ids.first();
}

// Goes past the cache and reads the process anew on each call.
std::optional<QString> ApplicationIdentity::ownDesktopId(qint64 pid, const QStringList &windowClasses) const
{
    const auto process = readProcess(m_procRoot, pid);
    if (!process)
        return std::nullopt;
    // Asked without a class first, so that the launcher, cgroup, executable and package are tried
    // once and not again for each class.
    if (auto id = ownDesktopId(*process, std::nullopt))
        return id;
    for (const QString &windowClass : windowClasses)
        if (auto id = fromWindowClass(windowClass))
            return id;
    return std::nullopt;
}

std::optional<QString> ApplicationIdentity::desktopId(qint64 pid, const std::optional<QString> &windowClass) const
{
    if (pid <= 0)
        return std::nullopt;
    if (const auto process = readProcess(m_procRoot, pid))
        return resolve(*process, windowClass, 0);
    // Gone, or never in this process folder: only its window can name it.
    return fromWindowClass(windowClass);
}

std::optional<QString> ApplicationIdentity::fromWindowClass(const std::optional<QString> &windowClass) const
{
    if (!windowClass)
        return std::nullopt;
    // An entry found here that names no application does not end the search; the lower-case id is
    // still tried.
    if (const auto entry = m_entries->entryForWindowClass(*windowClass); entry && entry->namesApplication())
        return entry->id;
    // As the desktops' own docks do: "Chromium" for chromium.desktop, whose StartupWMClass names
    // the instance, which a second profile changes ("chromium (/path/to/profile)").
    const QString id = windowClass->toLower();
    if (!id.isEmpty() && namesApplication(id))
        return id;
    return std::nullopt;
}

std::optional<QString> ApplicationIdentity::desktopId(const Process &process,
                                                      const std::optional<QString> &windowClass) const
{
    if (process.pid <= 0)
        return std::nullopt;
    return resolve(process, windowClass, 0);
}

std::optional<QString> ApplicationIdentity::resolve(const Process &process, const std::optional<QString> &windowClass,
                                                    int depth) const
{
    {
        // Held for the lookup only. resolve calls itself below, and std::mutex cannot be locked
        // twice by one thread, so keeping it would deadlock. Two threads may work out the same
        // answer at once; the later one overwrites the earlier.
        std::lock_guard lock(m_mutex);
        const auto cached = m_cache.find(process.pid);
        // All three must agree: a reused pid has another start time, an exec changes the
        // executable, and a class may become known later. A stored empty id counts as an answer as
        // well.
        if (cached != m_cache.end() && cached->second.startTime == process.startTime &&
            cached->second.executable == process.executable && cached->second.windowClass == windowClass)
            return cached->second.id;
    }
    std::optional<QString> id = ownDesktopId(process, windowClass);
    // Everything descends from pid 1; it names no application.
    if (!id && depth < maximumAncestors && process.parent > 1 && process.parent != process.pid) {
        // The class describes the child's window, so the parent is asked without one. For a helper
        // 300 started by browser 200, resolving 200 gives the browser's id, which is then stored
        // for both pids.
        if (const auto parent = readProcess(m_procRoot, process.parent))
            id = resolve(*parent, std::nullopt, depth + 1);
    }
    {
        std::lock_guard lock(m_mutex);
        // Keeps the map from growing as processes come and go. Dropping everything costs only
        // fresh lookups, since each answer can be worked out again.
        if (m_cache.size() > 4096)
            m_cache.clear();
        // There is one answer per pid, so asking with another class replaces the previous one.
        m_cache.insert_or_assign(process.pid, Answer{process.startTime, process.executable, windowClass, id});
    }
    return id;
}

std::optional<QString> ApplicationIdentity::desktopIdForAppId(const QString &appId) const
{
    QString id = appId;
    if (id.endsWith(QLatin1String(".desktop")))
        id.chop(int(qstrlen(".desktop")));
    if (id.isEmpty())
        return std::nullopt;
    // Tried without the ".desktop" suffix, whereas the class lookup below gets the app id exactly
    // as it was passed in.
    if (namesApplication(id))
        return id;
    if (const auto entry = m_entries->entryForWindowClass(appId); entry && entry->namesApplication())
        return entry->id;
    return std::nullopt;
}

std::optional<QString> ApplicationIdentity::displayName(const QString &desktopId) const
{
    // Does not ask whether the entry names an application, so an id from elsewhere can still be
    // given its name. An entry with an empty name counts as having none.
    const auto entry = m_entries->entry(desktopId);
    if (!entry || entry->name.isEmpty())
        return std::nullopt;
    return entry->name;
}

std::optional<QString> ApplicationIdentity::iconFile(const QString &desktopId) const
{
    const auto entry = m_entries->entry(desktopId);
    if (!entry)
        return std::nullopt;
    return m_entries->iconFile(entry->icon);
}
