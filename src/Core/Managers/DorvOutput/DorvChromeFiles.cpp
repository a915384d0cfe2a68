/*
 * Reads Chrome or Chromium user-data-dirs, copies a profile from one into another, and builds the
 * launcher texts that start the browser on a folder of its own. The profile lists come from the
 * info_cache object of the folder's Local State file; a file that is missing or malformed gives an
 * empty list rather than an error. importChromeProfile reports failure by throwing
 * DorvChromeProfileError, whose text is ready to show to the user. The launcher functions return
 * text or bytes, with names and paths escaped for the format they build, and leave writing them to
 * the caller.
 */
#include "Core/Managers/DorvOutput/DorvChromeFiles.h"

#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/PrivateFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

// what() carries the bare detail and text() the full sentence. The kinds emptyName and
// chromeMissing ignore the detail.
DorvChromeProfileError::DorvChromeProfileError(Kind kind, const QString &detail)
    : std::runtime_error(detail.toStdString()), m_kind(kind)
{
    switch (kind) {
    case Kind::duplicate:
        m_text = QStringLiteral("There's already a profile called \"%1\".").arg(detail);
        break;
    case Kind::couldNotCreate:
        m_text = QStringLiteral("Couldn't create the profile folder: ") + detail;
        break;
    case Kind::couldNotImport:
        m_text = QStringLiteral("Couldn't copy that profile: ") + detail;
        break;
    case Kind::emptyName:
        m_text = QStringLiteral("Give the profile a name.");
        break;
    case Kind::chromeMissing:
        m_text = QStringLiteral("Google Chrome isn't installed.");
        break;
    }
}

std::optional<DorvChromeBrowser> findChromeBrowser(const QString &path, const QString &home)
{
    // The name is the outer loop, so google-chrome in the last PATH folder still wins over
    // chromium in the first.
    for (const QString &name : {QStringLiteral("google-chrome"), QStringLiteral("chromium")}) {
        for (const QString &folder : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            const QFileInfo program(folder + QLatin1Char('/') + name);
            if (!program.isFile() || !program.isExecutable())
                continue;
            DorvChromeBrowser browser{program.filePath(), home + QStringLiteral("/.config/") + name, std::nullopt};
            // The first icon that exists is taken; with neither, iconPath stays empty and the
            // browser is still returned.
            for (const QString &icon : {QStringLiteral("/usr/share/icons/hicolor/256x256/apps/%1.png"),
                                        QStringLiteral("/usr/share/pixmaps/%1.png")}) {
                if (QFileInfo::exists(icon.arg(name))) {
                    browser.iconPath = icon.arg(name);
                    break;
                }
            }
            return browser;
        }
    }
    return std::nullopt;
}

namespace {
// As file managers order names: runs of digits by their value, the rest case-insensitively
// ("Profile 2" before "Profile 10"), whatever the locale offers.
int fileNameCompare(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            qsizetype endA = i;
            qsizetype endB = j;
            while (endA < a.size() && a.at(endA).isDigit())
                ++endA;
            while (endB < b.size() && b.at(endB).isDigit())
                ++endB;
            QStringView numberA = QStringView(a).mid(i, endA - i);
            QStringView numberB = QStringView(b).mid(j, endB - j);
            // Leading zeros go, but one digit stays, so "000" becomes "0" and not an empty run.
            while (numberA.size() > 1 && numberA.front() == QLatin1Char('0'))
                numberA = numberA.mid(1);
            while (numberB.size() > 1 && numberB.front() == QLatin1Char('0'))
                numberB = numberB.mid(1);
            // Without leading zeros the longer run is the larger number, so "2" sorts before "10".
            // The digits are compared as text, so a long run cannot overflow an integer.
            if (numberA.size() != numberB.size())
                return numberA.size() < numberB.size() ? -1 : 1;
            if (const int order = numberA.compare(numberB))
                return order;
            i = endA;
            j = endB;
            continue;
        }
        const int order = QString::compare(a.mid(i, 1), b.mid(j, 1), Qt::CaseInsensitive);
        if (order != 0)
            return order;
        ++i;
        ++j;
    }
    // One name ran out first; it sorts before the longer one, as "Profile" before "Profile 2".
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    // Names equal by the rules above, such as "a07" and "a7", still get a fixed order from a plain
    // comparison.
    return QString::compare(a, b);
}

std::optional<QJsonObject> infoCache(const QString &userDataDir)
{
    QFile file(userDataDir + QStringLiteral("/Local State"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const QJsonValue profile = document.object().value(QStringLiteral("profile"));
    const QJsonValue cache = profile.toObject().value(QStringLiteral("info_cache"));
    // Looking up a key in a value that is not an object gives an undefined value, so the three
    // steps can be chained and checked here once.
    if (!document.isObject() || !profile.isObject() || !cache.isObject())
        return std::nullopt;
    return cache.toObject();
}
} // namespace

QStringList readChromeLocalStateProfiles(const QString &userDataDir)
{
    const std::optional<QJsonObject> cache = infoCache(userDataDir);
    if (!cache)
        return {};
    QStringList accounts;
    for (const QJsonValue &value : *cache) {
        const QJsonValue user = value.toObject().value(QStringLiteral("user_name"));
        // Entries without a user_name, or with an empty one, are left out of the accounts.
        if (value.isObject() && user.isString() && !user.toString().isEmpty())
            accounts << user.toString();
    }
    std::sort(accounts.begin(), accounts.end());
    return accounts;
}

QList<DorvChromeSourceProfile> listChromeSourceProfiles(const QString &chromeUserDataDir)
{
    const std::optional<QJsonObject> cache = infoCache(chromeUserDataDir);
    if (!cache)
        return {};
    QList<DorvChromeSourceProfile> profiles;
    for (auto it = cache->begin(); it != cache->end(); ++it) {
        if (!it->isObject())
            continue;
        const QJsonObject entry = it->toObject();
        const QJsonValue user = entry.value(QStringLiteral("user_name"));
        const QJsonValue gaia = entry.value(QStringLiteral("gaia_name"));
        const QJsonValue name = entry.value(QStringLiteral("name"));
        // An entry "Profile 2" holding just the name "Work" gives the folder Profile 2, an empty
        // account and the display name Work. With neither name it shows the folder name.
        profiles.append({it.key(), user.isString() ? user.toString() : QString(),
                         gaia.isString()   ? gaia.toString()
                         : name.isString() ? name.toString()
                                           : it.key()});
    }
    // The object yields its keys in plain text order, which puts "Profile 10" before "Profile 2".
    std::stable_sort(profiles.begin(), profiles.end(),
                     [](const auto &a, const auto &b) { return fileNameCompare(a.directoryName, b.directoryName) < 0; });
    return profiles;
}

std::optional<QString> chromeProfileIcon(const QString &userDataDir, const std::optional<DorvChromeBrowser> &browser)
{
    const QString picture = userDataDir + QStringLiteral("/Default/Google Profile Picture.png");
    if (QFileInfo(picture).isFile())
        return picture;
    if (browser && browser->iconPath)
        return browser->iconPath;
    return std::nullopt;
}

namespace {
// Clones one file with FICLONE; false with errno set when the file system cannot.
bool cloneFile(const QString &source, const QString &destination)
{
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // O_EXCL makes an existing file an error, so the unlink below can remove only a file this call
    // created. Mode 0600 keeps the copy readable by its owner alone.
    const int out = ::open(QFile::encodeName(destination).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        // close may change errno, and copyTree turns errno into its error text.
        const int saved = errno;
        ::close(in);
        errno = saved;
        return false;
    }
    // FICLONE lets both files share their data blocks until one is written, so no content is
    // copied.
    const bool cloned = ::ioctl(out, FICLONE, in) == 0;
    const int saved = errno;
    ::close(in);
    ::close(out);
    if (!cloned)
        ::unlink(QFile::encodeName(destination).constData());
    errno = saved;
    return cloned;
}

// Copies the tree; `clone` picks FICLONE or an ordinary copy per file. The error text, or none.
std::optional<QString> copyTree(const QString &source, const QString &destination, bool clone)
{
    if (!PrivateFiles::makeFolder(destination))
        return QStringLiteral("Couldn't create %1").arg(destination);
    // Hidden and System bring in dot files and broken links. Links to folders are listed but not
    // entered, since FollowSymlinks is not set.
    QDirIterator it(source, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir root(source);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString target = destination + QLatin1Char('/') + root.relativeFilePath(path);
        // Tested before isDir, which follows links and would turn a link to a folder into an empty
        // folder.
        if (info.isSymLink()) {
            if (!QFile::link(info.symLinkTarget(), target))
                return QStringLiteral("Couldn't copy %1").arg(root.relativeFilePath(path));
        } else if (info.isDir()) {
            if (!PrivateFiles::makeFolder(target))
                return QStringLiteral("Couldn't create %1").arg(root.relativeFilePath(path));
        } else if (clone) {
            if (!cloneFile(path, target))
                return QString::fromLocal8Bit(std::strerror(errno));
        } else {
            QFile file(path);
            if (!file.copy(target))
                return file.errorString();
        }
    }
    return std::nullopt;
}
} // namespace

// Works in three steps: clone into a partial folder, fall back to an ordinary copy, rename. A
// failure in any of them removes the partial folder before throwing.
void importChromeProfile(const QString &source, const QString &destination, const QString &label)
{
    using Kind = DorvChromeProfileError::Kind;
    if (!QFileInfo::exists(source))
        throw DorvChromeProfileError(Kind::couldNotImport,
                                     QFileInfo(source).fileName() + QStringLiteral(" is no longer there."));
    if (QFileInfo::exists(destination)) {
        consoleLog(QStringLiteral("[DorvOutput] Reusing the Chrome profile already at ") + destination);
        return;
    }
    // Built beside the destination and renamed in whole, so a retry never finds half a copy.
    const QString partial = destination + QStringLiteral(".partial-") + QUuid::createUuid().toString(QUuid::Id128);
    std::optional<QString> cloneError = copyTree(source, partial, true);
    if (cloneError) {
        // The fallback starts from nothing, as QFile::copy and QFile::link refuse a target that a
        // half-finished clone left behind. If it fails too, the error names both causes.
        QDir(partial).removeRecursively();
        if (const std::optional<QString> copyError = copyTree(source, partial, false)) {
            QDir(partial).removeRecursively();
            throw DorvChromeProfileError(Kind::couldNotImport, *cloneError + QStringLiteral("; ") + *copyError);
        }
    }
    QFile::remove(partial + QStringLiteral("/Singleton Lock"));
    // A sibling is on the same file system, so the rename is one atomic step.
    if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(destination).constData()) != 0) {
        // errno is read before the cleanup, which can overwrite it.
        const QString error = QString::fromLocal8Bit(std::strerror(errno));
        QDir(partial).removeRecursively();
        throw DorvChromeProfileError(Kind::couldNotImport, error);
    }
    consoleLog(QStringLiteral("[DorvOutput] Imported Chrome profile %1 → %2").arg(label, destination));
}

QString chromeProfileSafeName(const QString &name)
{
    QString safe = name;
    // "Work/Home:2" becomes "Work-Home-2". Different names can meet in one result, as "A/B" and
    // "A:B" do, so callers must check the result for duplicates.
    safe.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char(':'), QLatin1Char('-'));
    return safe;
}

QString chromeLauncherSuffix(const QString &name)
{
    QString suffix = name.toLower();
    for (QChar &c : suffix) {
        // "Work 2" gives "work-2"; letters outside ASCII count as letters and stay.
        if (!c.isLetterOrNumber())
            c = QLatin1Char('-');
    }
    return suffix;
}

QByteArray chromeLauncherInfoPlist(const QString &name)
{
    const auto escape = [](const QString &text) { return text.toHtmlEscaped(); };
    const QString bundleName = QStringLiteral("Chrome (") + name + QLatin1Char(')');
    const std::pair<const char *, QString> entries[] = {
        {"CFBundleDisplayName", bundleName},
        {"CFBundleExecutable", QStringLiteral("launch")},
        {"CFBundleIdentifier", QStringLiteral("com.jqv.dorv.chrome-profile.") + chromeLauncherSuffix(name)},
        {"CFBundleInfoDictionaryVersion", QStringLiteral("6.0")},
        {"CFBundleName", bundleName},
        {"CFBundlePackageType", QStringLiteral("APPL")},
        {"CFBundleShortVersionString", QStringLiteral("1.0")},
        {"CFBundleVersion", QStringLiteral("1")},
    };
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                 "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                 "<plist version=\"1.0\">\n<dict>\n");
    // Both placeholders are filled in one call, so a "%2" inside a name is kept as text instead of
    // being replaced.
    for (const auto &[key, value] : entries)
        xml += QStringLiteral("\t<key>%1</key>\n\t<string>%2</string>\n").arg(QLatin1String(key), escape(value));
    xml += QStringLiteral("</dict>\n</plist>\n");
    return xml.toUtf8();
}

QByteArray chromeLauncherScript(const QString &id)
{
    QString quoted = id;
    // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
    // escaped quote and opens it again: it's becomes it'\''s.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return (QStringLiteral("#!/bin/sh\n"
                           "# Generated by dorv. Opens Chrome on its own user-data-dir, which is\n"
                           "# what gives this profile an audio process Dorv Output can route.\n"
                           "exec /usr/bin/open -n -a \"Google Chrome\" --args --user-data-dir='") +
            quoted + QStringLiteral("' --no-first-run\n"))
        .toUtf8();
}

QString desktopExecArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`=%");
    // The equals sign is on the list, so a --user-data-dir argument is quoted even when its path
    // has no space.
    const bool needsQuotes = argument.isEmpty() || std::any_of(argument.begin(), argument.end(),
                                                               [](QChar c) { return reserved.contains(c); });
    QString escaped = argument;
    // Field codes such as %f start with a percent sign in an Exec line, so a literal one is
    // doubled: 100% ends up as "100%%".
    escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (!needsQuotes)
        return escaped;
    QString quoted;
    for (const QChar c : escaped) {
        // A dollar sign ends up with two backslashes in front of it, and a backslash becomes four:
        // one is added here and the result is doubled below.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // The whole line is a string value too, whose own escapes double each backslash.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

namespace {
QString desktopStringValue(QString value)
{
    // Backslashes first, or the ones added for newline, tab and return would be doubled as well.
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    value.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    value.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return value;
}
} // namespace

QByteArray chromeLauncherDesktopEntry(const QString &program, const QString &id, const QString &name,
                                      const std::optional<QString> &icon)
{
    // For chromium in /usr/bin and the folder /p/Work this gives /usr/bin/chromium
    // "--user-data-dir=/p/Work" --no-first-run.
    const QString exec = desktopExecArgument(program) + QLatin1Char(' ') +
                         desktopExecArgument(QStringLiteral("--user-data-dir=") + id) +
                         QStringLiteral(" --no-first-run");
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Chrome (%1)\nExec=%2\n")
                       .arg(desktopStringValue(name), exec);
    if (icon)
        text += QStringLiteral("Icon=%1\n").arg(desktopStringValue(*icon));
    text += QStringLiteral("X-Dorv-Generated=true\n");
    return text.toUtf8();
}
