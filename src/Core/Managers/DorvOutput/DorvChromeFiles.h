#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <stdexcept>

// One profile of the user's own browser, offered as a copy source.
struct DorvChromeSourceProfile {
    QString directoryName;
    QString accountName;
    QString displayName;

    bool operator==(const DorvChromeSourceProfile &) const = default;
};

class DorvChromeProfileError : public std::runtime_error {
public:
    enum class Kind { duplicate, couldNotCreate, couldNotImport, emptyName, chromeMissing };
    DorvChromeProfileError(Kind kind, const QString &detail = {});
    Kind kind() const { return m_kind; }
    QString text() const { return m_text; }

private:
    Kind m_kind;
    QString m_text;
};

// The installed browser: its program, its own user-data-dir and its icon file.
struct DorvChromeBrowser {
    QString program;
    QString userDataDir;
    std::optional<QString> iconPath;
};

// The first of "google-chrome", "chromium" on the PATH, with its folder under ~/.config.
std::optional<DorvChromeBrowser> findChromeBrowser(const QString &path, const QString &home);

// The accounts signed in to a user-data-dir's profiles, sorted by code point, duplicates kept.
QStringList readChromeLocalStateProfiles(const QString &userDataDir);
// The profiles of the browser's own "Local State", Profile 2 before Profile 10.
QList<DorvChromeSourceProfile> listChromeSourceProfiles(const QString &chromeUserDataDir);
// The profile picture, else the browser's icon.
std::optional<QString> chromeProfileIcon(const QString &userDataDir, const std::optional<DorvChromeBrowser> &browser);
// Copies a profile folder (cloned file by file where the file system can) into a sibling of
// the destination, renamed into place once complete; an existing destination is reused.
// Throws couldNotImport.
void importChromeProfile(const QString &source, const QString &destination, const QString &label);

// "/" and ":" as "-".
QString chromeProfileSafeName(const QString &name);
// Lower case, every character neither letter nor number as "-".
QString chromeLauncherSuffix(const QString &name);
// The launcher bundle's information list and script.
QByteArray chromeLauncherInfoPlist(const QString &name);
QByteArray chromeLauncherScript(const QString &id);
// The Linux launcher: a desktop entry that starts the browser on the instance's folder.
QByteArray chromeLauncherDesktopEntry(const QString &program, const QString &id, const QString &name,
                                      const std::optional<QString> &icon);
// One argument of an Exec line, quoted by the desktop-entry rules when it needs it.
QString desktopExecArgument(const QString &argument);
