#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

// One application's desktop entry (its [Desktop Entry] group). The id is the file's path
// below an "applications" folder with "/" turned into "-" and without ".desktop":
// "org.mozilla.firefox", "chromium".
struct DesktopEntry {
    QString id;
    QString filePath;
    QString type;
    QString name;
    QString icon;
    // The Exec line split into the program and its arguments, field codes removed; empty when
    // the entry has none or it does not parse.
    QStringList exec;
    QString tryExec;
    QString startupWMClass;
    bool noDisplay = false;
    // The entry starts a part of the desktop itself (a window manager, panel, compositor or
    // shell, as X-GNOME-Provides, X-GNOME-Autostart-Phase, the desktop-specific categories
    // Screensaver, TrayIcon, Applet and Shell, or a generic name of "compositor" or "window
    // manager" say), not an application.
    bool isDesktopComponent = false;
    // Runs in a terminal: a tool without a window of its own.
    bool terminal = false;
    // Starts its program as a server or daemon ("foot --server"), not a window a user opens.
    bool isService = false;
    // TryExec names no installed program, or OnlyShowIn / NotShowIn leave out the desktops of
    // XDG_CURRENT_DESKTOP (read when the entry is read).
    bool isUnavailableHere = false;

    // Shown in application lists: an application a user opens here, with a window of its own,
    // that does not ask to be hidden and is no part of the desktop.
    bool isVisibleApplication() const;
    // Names the application a process belongs to: a visible application.
    bool namesApplication() const;

    // Reads the [Desktop Entry] group of the file; none when the file cannot be read, has no
    // such group or is marked Hidden (a deleted entry).
    static std::optional<DesktopEntry> read(const QString &filePath, const QString &id);
    // Splits an Exec value (already unescaped as a string value) by the desktop-entry rules:
    // double-quoted arguments with \" \` \$ \\ escapes, field codes dropped, "%%" kept as "%".
    // None for an unterminated quote, a stray reserved character or an unknown field code.
    static std::optional<QStringList> parseExec(const QString &value);
    // Undoes \s \n \t \r \\ of a string value.
    static QString unescapeValue(const QString &value);
};

// The desktop entries of the XDG data folders, the first folder winning for an id. The folder
// list is read once; the entries are read again when an applications folder changed, which is
// looked at no more often than `recheckInterval`.
class DesktopEntries {
public:
    explicit DesktopEntries(QStringList dataDirectories = standardDataDirectories(),
                            std::chrono::milliseconds recheckInterval = std::chrono::seconds(1));

    // $XDG_DATA_HOME (or ~/.local/share), then $XDG_DATA_DIRS (or /usr/local/share:/usr/share).
    static QStringList standardDataDirectories();
    // The id of a desktop file from its path: relative to the applications folder of a data
    // folder when it lies in one, else its file name; none when it is no ".desktop" file.
    std::optional<QString> idForFile(const QString &filePath) const;

    // Sorted by id.
    QList<DesktopEntry> entries() const;
    std::optional<DesktopEntry> entry(const QString &id) const;
    // The first entry whose TryExec or Exec program is this executable. Launchers that run
    // other programs (env, shells, interpreters, sandboxes) match nothing.
    // LinksResolved: the path is known to hold no symbolic links (as /proc's exe links give it),
    // so it is not resolved again.
    enum ExecutablePath { MayHoldLinks, LinksResolved };
    std::optional<DesktopEntry> entryForExecutable(const QString &executablePath,
                                                   ExecutablePath kind = MayHoldLinks) const;
    std::optional<DesktopEntry> entryForWindowClass(const QString &windowClass) const;
    // The program the entry's Exec line starts, with its links resolved ("env NAME=value program"
    // starts the program); empty when it names none installed, or a launcher that runs others.
    QString programOf(const DesktopEntry &entry) const;
    // The ids of the visible applications whose Exec program is a script ("#!") that names this
    // program's file name as a word of its own: the wrapper scripts that may start it. In id order.
    QStringList entriesWhoseScriptNames(const QString &programName) const;
    // The icon file an entry's Icon names, looked up in the hicolor theme and pixmaps of the
    // data folders (largest raster size first); an absolute Icon path is taken as it is.
    std::optional<QString> iconFile(const QString &icon) const;

    QStringList dataDirectories() const { return m_dataDirectories; }

private:
    struct Snapshot;
    std::shared_ptr<const Snapshot> snapshot() const;
    QString resolveProgram(const QString &program) const;

    QStringList m_dataDirectories;
    std::chrono::milliseconds m_recheckInterval;
    mutable std::mutex m_mutex;
    mutable std::chrono::steady_clock::time_point m_lastCheck;
    mutable std::shared_ptr<const Snapshot> m_snapshot;
};
