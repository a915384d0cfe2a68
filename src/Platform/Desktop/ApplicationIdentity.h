#pragma once

#include "Platform/Desktop/DesktopEntries.h"
#include "Platform/Desktop/PackageFiles.h"

#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

// Which application a Linux process belongs to: its desktop-entry id, the one rule the app
// blocker, the usage limits, the app pickers and the browser service share. In order: the
// desktop file its launcher named in GIO_LAUNCHED_DESKTOP_FILE (only for the process that
// launcher started, as GIO_LAUNCHED_DESKTOP_FILE_PID says), the systemd scope or service of its
// cgroup named by the desktop convention, the entry whose Exec or TryExec program is its
// executable, the entry whose program is a wrapper script of the package that installed the
// executable (dpkg's lists: chromium.desktop runs /usr/bin/chromium, which execs
// /usr/lib/chromium/chromium), and the entry its window's class names (as StartupWMClass, else
// as the entry's id in lower case). A process without one takes its nearest ancestor's, so a
// browser's helper processes count as the browser. Window titles and process names are never
// used: a program sets those itself. Only entries that name an application count: a hidden
// entry or one that starts a part of the desktop (a window manager, a panel) names nothing, so
// the programs a window manager starts are not taken for it.
//
// An answer can change over a process's life: an exec changes its executable but not its
// number or start; its window (and so its class) shows after it started; and entries and
// packages installed or removed since change what names it. Thread-safe.
class ApplicationIdentity {
public:
    // What one read of a process's stat file and its exe link tell.
    struct Process {
        qint64 pid = 0;
        qint64 parent = 0;
        // Clock ticks after boot; with the executable it tells this process from one that took
        // its number over, or from what it was before an exec.
        quint64 startTime = 0;
        // The name the process gives itself (its comm).
        QString name;
        // Empty where the link cannot be read (another user's process).
        QString executable;
        // The user the process runs as.
        uint owner = 0;
    };
    // None when the process is gone or its stat file does not parse.
    static std::optional<Process> readProcess(const QString &procRoot, qint64 pid);
    // The program the process runs (its exe link, one readlink); empty where it cannot be read.
    static QString executable(const QString &procRoot, qint64 pid);
    // The process's arguments, each ending in a NUL; empty when unreadable.
    static QByteArray commandLine(const QString &procRoot, qint64 pid);

    // Without entries, those of the standard data folders; without packages, the system's.
    explicit ApplicationIdentity(QString procRoot = QStringLiteral("/proc"),
                                 std::shared_ptr<const DesktopEntries> entries = nullptr,
                                 std::shared_ptr<const PackageFiles> packages = nullptr);

    // `windowClass` is the WM_CLASS class of the process's window, when one is known.
    std::optional<QString> desktopId(qint64 pid, const std::optional<QString> &windowClass = std::nullopt) const;
    // The same for a process already read from this identity's process folder.
    std::optional<QString> desktopId(const Process &process,
                                     const std::optional<QString> &windowClass = std::nullopt) const;
    // What the process is by itself, never by an ancestor: tried with no class, then with each
    // of `windowClasses` (the class and instance names of its windows).
    std::optional<QString> ownDesktopId(qint64 pid, const QStringList &windowClasses = {}) const;
    // The application a Wayland window's app id names, where no process is known: the entry of
    // that id (with or without ".desktop"), else the entry whose StartupWMClass it is, as for an
    // X11 window's class.
    std::optional<QString> desktopIdForAppId(const QString &appId) const;
    // The application's name as its entry gives it.
    std::optional<QString> displayName(const QString &desktopId) const;
    std::optional<QString> iconFile(const QString &desktopId) const;

    // The displays of this login session. A process whose environment names another X11 or
    // Wayland display runs in another session of the user (another seat, a remote desktop).
    struct SessionDisplays {
        QString x11;
        QString wayland;
        // DISPLAY and WAYLAND_DISPLAY of this program.
        static SessionDisplays ofThisProcess();
    };
    void setSessionDisplays(SessionDisplays displays) { m_displays = std::move(displays); }
    bool ofAnotherSession(qint64 pid) const;

    const DesktopEntries &entries() const { return *m_entries; }
    std::shared_ptr<const DesktopEntries> sharedEntries() const { return m_entries; }

    // The id a cgroup path names by the desktop convention ("app-<launcher>-<id>-<n>.scope",
    // "app-<id>@<n>.service"), before checking that such an entry exists.
    static std::optional<QString> desktopIdFromCgroup(const QString &cgroupPath);
    // The parent process id from the text of /proc/PID/stat.
    static std::optional<qint64> parentFromStat(const QByteArray &stat);

private:
    std::optional<QString> resolve(const Process &process, const std::optional<QString> &windowClass, int depth) const;
    std::optional<QString> ownDesktopId(const Process &process, const std::optional<QString> &windowClass) const;
    bool namesApplication(const QString &id) const;
    std::optional<QString> fromEnvironment(qint64 pid) const;
    std::optional<QString> fromCgroup(qint64 pid) const;
    std::optional<QString> fromPackage(const QString &executable) const;
    std::optional<QString> fromWindowClass(const std::optional<QString> &windowClass) const;
    QString procPath(qint64 pid, const char *name) const;

    QString m_procRoot;
    std::shared_ptr<const DesktopEntries> m_entries;
    std::shared_ptr<const PackageFiles> m_packages;
    SessionDisplays m_displays = SessionDisplays::ofThisProcess();
    // Answers per process start, executable and window class asked with, so a reused pid is
    // looked at afresh. Ancestors are kept too: a new process whose parent is known reads only
    // itself; the window in front, asked about every few seconds, is read once.
    struct Answer {
        quint64 startTime = 0;
        QString executable;
        std::optional<QString> windowClass;
        std::optional<QString> id;
    };
    mutable std::mutex m_mutex;
    mutable std::map<qint64, Answer> m_cache;
};
