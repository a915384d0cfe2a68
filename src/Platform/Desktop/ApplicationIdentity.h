#pragma once

#include "Platform/Desktop/DesktopEntries.h"

#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

// Which application a Linux process belongs to: its desktop-entry id, the one rule the app
// blocker, the usage limits and the app pickers share. In order: the desktop file its launcher
// named in GIO_LAUNCHED_DESKTOP_FILE (only for the process that launcher started), the
// systemd scope or service of its cgroup named by the desktop convention, the entry whose
// Exec or TryExec program is its executable, and the entry whose StartupWMClass is its
// window's class. A process without one takes its nearest ancestor's, so a browser's helper
// processes count as the browser. Window titles and process names are never used: a program
// sets those itself. Only entries that name an application count: a hidden entry or one that
// starts a part of the desktop (a window manager, a panel) names nothing, so the programs a
// window manager starts are not taken for it. Thread-safe.
class ApplicationIdentity {
public:
    // Without entries, those of the standard data folders.
    explicit ApplicationIdentity(QString procRoot = QStringLiteral("/proc"),
                                 std::shared_ptr<const DesktopEntries> entries = nullptr);

    // `windowClass` is the WM_CLASS class of the process's window, when one is known.
    std::optional<QString> desktopId(qint64 pid, const std::optional<QString> &windowClass = std::nullopt) const;
    // The application a Wayland window's app id names, where no process is known: the entry of
    // that id (with or without ".desktop"), else the entry whose StartupWMClass it is, as for an
    // X11 window's class.
    std::optional<QString> desktopIdForAppId(const QString &appId) const;
    // The application's name as its entry gives it.
    std::optional<QString> displayName(const QString &desktopId) const;
    std::optional<QString> iconFile(const QString &desktopId) const;

    const DesktopEntries &entries() const { return *m_entries; }
    std::shared_ptr<const DesktopEntries> sharedEntries() const { return m_entries; }

    // The id a cgroup path names by the desktop convention ("app-<launcher>-<id>-<n>.scope",
    // "app-<id>@<n>.service"), before checking that such an entry exists.
    static std::optional<QString> desktopIdFromCgroup(const QString &cgroupPath);
    // The parent process id from the text of /proc/PID/stat.
    static std::optional<qint64> parentFromStat(const QByteArray &stat);

private:
    std::optional<QString> ownDesktopId(qint64 pid, const std::optional<QString> &windowClass) const;
    bool namesApplication(const QString &id) const;
    std::optional<QString> fromEnvironment(qint64 pid) const;
    std::optional<QString> fromCgroup(qint64 pid) const;
    std::optional<QString> fromExecutable(qint64 pid) const;
    std::optional<qint64> parent(qint64 pid) const;
    QByteArray startTime(qint64 pid) const;
    QString procPath(qint64 pid, const char *name) const;

    QString m_procRoot;
    std::shared_ptr<const DesktopEntries> m_entries;
    // Answers per process start, so a reused pid is looked at afresh.
    mutable std::mutex m_mutex;
    mutable std::map<qint64, std::pair<QByteArray, std::optional<QString>>> m_cache;
};
