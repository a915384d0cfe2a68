#include "Platform/Desktop/ApplicationIdentity.h"

#include <QFile>
#include <QFileInfo>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Undoes systemd's unit-name escaping ("\x2d" for "-").
QString unescapeUnitName(const QString &text)
{
    QByteArray out;
    const QByteArray bytes = text.toUtf8();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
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
    return QString::fromUtf8(out);
}

constexpr int maximumAncestors = 64;

} // namespace

ApplicationIdentity::ApplicationIdentity(QString procRoot, std::shared_ptr<const DesktopEntries> entries)
    : m_procRoot(std::move(procRoot)),
      m_entries(entries ? std::move(entries) : std::make_shared<const DesktopEntries>())
{
}

QString ApplicationIdentity::procPath(qint64 pid, const char *name) const
{
    return m_procRoot + QLatin1Char('/') + QString::number(pid) + QLatin1Char('/') + QLatin1String(name);
}

std::optional<QString> ApplicationIdentity::desktopIdFromCgroup(const QString &cgroupPath)
{
    QString unit = cgroupPath.section(QLatin1Char('/'), -1);
    if (!unit.startsWith(QLatin1String("app-")))
        return std::nullopt;
    QStringList parts;
    if (unit.endsWith(QLatin1String(".scope"))) {
        unit.chop(int(qstrlen(".scope")));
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
    const QList<QByteArray> fields = stat.mid(close + 1).trimmed().split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    bool ok = false;
    const qint64 parent = fields.at(1).toLongLong(&ok);
    return ok ? std::optional<qint64>(parent) : std::nullopt;
}

std::optional<qint64> ApplicationIdentity::parent(qint64 pid) const
{
    return parentFromStat(readFile(procPath(pid, "stat")));
}

QByteArray ApplicationIdentity::startTime(qint64 pid) const
{
    const QByteArray stat = readFile(procPath(pid, "stat"));
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    const QList<QByteArray> fields = stat.mid(close + 1).trimmed().split(' ');
    // Field 22 of the whole line, the 20th after the name.
    return fields.size() > 19 ? fields.at(19) : QByteArray();
}

bool ApplicationIdentity::namesApplication(const QString &id) const
{
    const auto entry = m_entries->entry(id);
    return entry && entry->namesApplication();
}

std::optional<QString> ApplicationIdentity::fromEnvironment(qint64 pid) const
{
    const QList<QByteArray> variables = readFile(procPath(pid, "environ")).split('\0');
    QString file;
    std::optional<qint64> launchedPid;
    for (const QByteArray &variable : variables) {
        if (variable.startsWith("GIO_LAUNCHED_DESKTOP_FILE="))
            file = QString::fromUtf8(variable.mid(int(qstrlen("GIO_LAUNCHED_DESKTOP_FILE="))));
        else if (variable.startsWith("GIO_LAUNCHED_DESKTOP_FILE_PID="))
            launchedPid = variable.mid(int(qstrlen("GIO_LAUNCHED_DESKTOP_FILE_PID="))).toLongLong();
    }
    // A child inherits the variable: it names the launched program, not programs it starts.
    if (file.isEmpty() || (launchedPid && *launchedPid != pid))
        return std::nullopt;
    const auto id = m_entries->idForFile(file);
    if (!id || !namesApplication(*id))
        return std::nullopt;
    return id;
}

std::optional<QString> ApplicationIdentity::fromCgroup(qint64 pid) const
{
    const QList<QByteArray> lines = readFile(procPath(pid, "cgroup")).split('\n');
    for (const QByteArray &line : lines) {
        // "0::/user.slice/.../app-gnome-firefox-1234.scope" (the unified hierarchy) or a v1 name.
        const qsizetype colon = line.indexOf(':', line.indexOf(':') + 1);
        if (colon < 0)
            continue;
        const auto id = desktopIdFromCgroup(QString::fromUtf8(line.mid(colon + 1)));
        if (id && namesApplication(*id))
            return id;
    }
    return std::nullopt;
}

std::optional<QString> ApplicationIdentity::fromExecutable(qint64 pid) const
{
    const QString executable = QFileInfo(procPath(pid, "exe")).symLinkTarget();
    if (const auto entry = m_entries->entryForExecutable(executable); entry && entry->namesApplication())
        return entry->id;
    return std::nullopt;
}

std::optional<QString> ApplicationIdentity::ownDesktopId(qint64 pid, const std::optional<QString> &windowClass) const
{
    if (auto id = fromEnvironment(pid))
        return id;
    if (auto id = fromCgroup(pid))
        return id;
    if (auto id = fromExecutable(pid))
        return id;
    if (windowClass) {
        if (const auto entry = m_entries->entryForWindowClass(*windowClass); entry && entry->namesApplication())
            return entry->id;
    }
    return std::nullopt;
}

std::optional<QString> ApplicationIdentity::desktopId(qint64 pid, const std::optional<QString> &windowClass) const
{
    if (pid <= 0)
        return std::nullopt;
    // A process keeps its start time across exec, so the executable is part of the key.
    const QByteArray started = startTime(pid) + '\0' + QFileInfo(procPath(pid, "exe")).symLinkTarget().toUtf8();
    if (!windowClass) {
        std::lock_guard lock(m_mutex);
        const auto cached = m_cache.find(pid);
        if (cached != m_cache.end() && cached->second.first == started && started.size() > 1)
            return cached->second.second;
    }
    std::optional<QString> id = ownDesktopId(pid, windowClass);
    qint64 current = pid;
    for (int depth = 0; !id && depth < maximumAncestors; ++depth) {
        const auto up = parent(current);
        // Everything descends from pid 1; it names no application.
        if (!up || *up <= 1 || *up == current)
            break;
        current = *up;
        id = ownDesktopId(current, std::nullopt);
    }
    if (!windowClass) {
        std::lock_guard lock(m_mutex);
        if (m_cache.size() > 4096)
            m_cache.clear();
        m_cache[pid] = {started, id};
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
    if (namesApplication(id))
        return id;
    if (const auto entry = m_entries->entryForWindowClass(appId); entry && entry->namesApplication())
        return entry->id;
    return std::nullopt;
}

std::optional<QString> ApplicationIdentity::displayName(const QString &desktopId) const
{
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
