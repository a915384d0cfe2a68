/*
 * Reads desktop entry files and answers lookups over them by id, program, window class and wrapper
 * script. DesktopEntry::read() parses one file with the help of unescapeValue() and parseExec()
 * and derives the flags that decide visibility. DesktopEntries gathers the entries of its data
 * folders into a Snapshot with indexes, which is not changed once it is published. Lookups fetch
 * it through snapshot(), which rebuilds it when the applications folders differ from those
 * recorded. The mutex guards just the snapshot pointer and the time of the last check, not the
 * disk work. iconFile() goes to the file system directly and uses no snapshot.
 */
#include "Platform/Desktop/DesktopEntries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <algorithm>
#include <cctype>

bool DesktopEntry::isVisibleApplication() const
{
    // The type must match exactly, so links and directories are left out. An entry whose Exec is
    // missing or did not parse is not excluded by that alone.
    return type == QLatin1String("Application") && !noDisplay && !name.isEmpty() && !isDesktopComponent && !terminal &&
           !isService && !isUnavailableHere;
}

bool DesktopEntry::namesApplication() const
{
    return isVisibleApplication();
}

QString DesktopEntry::unescapeValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // Ordinary characters are copied, and so is a lone backslash at the very end, which has
        // nothing to escape.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default:
            // An unknown escape keeps its backslash, so the quoting escapes of an Exec line reach
            // parseExec() intact. Written in the file, "a\\$b" becomes "a\$b" here, and
            // parseExec() then makes it a$b.
            out += QLatin1Char('\\');
            out += next;
            break;
        }
    }
    return out;
}

std::optional<QStringList> DesktopEntry::parseExec(const QString &value)
{
    // Outside quotes these only mean something to a shell, which an Exec line never gets.
    static const QString reserved = QStringLiteral("\t\n><|&;$`\\");
    static const QString dropped = QStringLiteral("fFuUdDnNickvm");
    QStringList arguments;
    QString current;
    // Set once an argument has begun, even if it has no characters yet; this is what keeps runs of
    // spaces from producing empty arguments.
    bool inArgument = false;
    bool quoted = false;
    // Tells an argument that vanished with its field codes from one that is empty on purpose: foo
    // "" %U gives foo and an empty argument, while the %U leaves none.
    bool onlyFieldCodes = true;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\')) {
                // Inside quotes a backslash must be followed by one of four characters; anything
                // else, or the end of the value, rejects the whole line. A percent sign has no
                // special meaning here and is copied as it is.
                if (i + 1 == value.size())
                    return std::nullopt;
                const QChar next = value.at(++i);
                if (!QStringLiteral("\"`$\\").contains(next))
                    return std::nullopt;
                current += next;
            } else {
                current += c;
            }
            onlyFieldCodes = false;
            continue;
        }
        if (c == QLatin1Char(' ')) {
            // Field codes inside a longer argument just disappear: a%ub becomes ab.
            if (inArgument && !(onlyFieldCodes && current.isEmpty()))
                arguments << current;
            current.clear();
            inArgument = false;
            onlyFieldCodes = true;
            continue;
        }
        inArgument = true;
        if (c == QLatin1Char('"')) {
            quoted = true;
            onlyFieldCodes = false;
        } else if (c == QLatin1Char('%')) {
            if (i + 1 == value.size())
                return std::nullopt;
            const QChar code = value.at(++i);
            if (code == QLatin1Char('%')) {
                current += QLatin1Char('%');
                onlyFieldCodes = false;
            } else if (!dropped.contains(code)) {
                // An unknown code fails the parse rather than being passed on to the program as
                // text.
                return std::nullopt;
            }
        } else if (reserved.contains(c)) {
            return std::nullopt;
        } else {
            current += c;
            onlyFieldCodes = false;
        }
    }
    if (quoted)
        return std::nullopt;
    // The last argument has no space after it to end it, so the same test is made once more.
    if (inArgument && !(onlyFieldCodes && current.isEmpty()))
        arguments << current;
    // An empty value gives an empty list, not a failure.
    return arguments;
}

namespace {

QStringList listValue(const QString &value)
{
    // Such lists usually end with a semicolon, so empty parts are skipped: "Network;WebBrowser;"
    // gives two items.
    return value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

bool namesDesktopPart(const QStringList &categories, const QString &genericName)
{
    // Reserved for parts of a desktop by the menu conventions.
    static const QStringList reserved{QStringLiteral("Screensaver"), QStringLiteral("TrayIcon"),
                                      QStringLiteral("Applet"), QStringLiteral("Shell")};
    for (const QString &category : categories) {
        // Categories are compared whole and with case.
        if (reserved.contains(category))
            return true;
    }
    static const QRegularExpression part(QStringLiteral("\\b(compositor|window manager)\\b"),
                                         QRegularExpression::CaseInsensitiveOption);
    // The generic name is searched for whole words in any case: "X11 Compositor" matches,
    // "Compositors" does not.
    return part.match(genericName).hasMatch();
}

// Whether the Exec line starts its program as a server rather than a window.
bool startsAService(const QStringList &exec)
{
    static const QStringList options{QStringLiteral("--server"), QStringLiteral("--daemon"),
                                     QStringLiteral("--service"), QStringLiteral("--gapplication-service")};
    // Starts behind the program itself. Options must match whole, so "--server=name" is not
    // recognised.
    for (qsizetype i = 1; i < exec.size(); ++i) {
        if (options.contains(exec.at(i)))
            return true;
    }
    return false;
}

bool isInstalledProgram(const QString &program)
{
    // A name with a slash is a path and is tested directly; a bare name is searched for in PATH.
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

bool shownOnThisDesktop(const QStringList &onlyShowIn, const QStringList &notShowIn)
{
    // The variable may hold several names: "ubuntu:GNOME" counts as both, and one match in a list
    // is enough. If it is unset, an entry with OnlyShowIn is left out, while NotShowIn excludes
    // nothing.
    const QStringList desktops =
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const auto named = [&desktops](const QStringList &list) {
        for (const QString &desktop : desktops) {
            if (list.contains(desktop))
                return true;
        }
        return false;
    };
    if (!onlyShowIn.isEmpty() && !named(onlyShowIn))
        return false;
    // NotShowIn also applies after OnlyShowIn has let the entry through.
    return !named(notShowIn);
}

} // namespace

std::optional<DesktopEntry> DesktopEntry::read(const QString &filePath, const QString &id)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    DesktopEntry entry;
    entry.id = id;
    entry.filePath = filePath;
    bool inGroup = false;
    bool sawGroup = false;
    bool hidden = false;
    // These values are held back until the whole group is read, since keys may come in any order
    // and the derived flags need several of them.
    QString execValue;
    QString genericName;
    QStringList categories;
    QStringList onlyShowIn;
    QStringList notShowIn;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // The next group header ends the reading, so the keys of later groups, such as an
            // action's Name and Exec, cannot overwrite those of the entry.
            if (sawGroup && inGroup)
                break;
            inGroup = line == QLatin1String("[Desktop Entry]");
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Skips lines without an equals sign or with nothing before it.
        if (equals <= 0)
            continue;
        // Keys are compared whole, so a translated key such as Name[de] is ignored and the plain
        // Name is used. If a key is repeated, the later value replaces the earlier one, except for
        // the two X-GNOME keys, which add up.
        const QString key = line.left(equals).trimmed();
        const QString value = unescapeValue(line.mid(equals + 1).trimmed());
        // Only the exact word counts; "True" or "1" reads as false.
        const auto isTrue = [&value] { return value == QLatin1String("true"); };
        if (key == QLatin1String("Type"))
            entry.type = value;
        else if (key == QLatin1String("Name"))
            entry.name = value;
        else if (key == QLatin1String("Icon"))
            entry.icon = value;
        else if (key == QLatin1String("Exec"))
            execValue = value;
        else if (key == QLatin1String("TryExec"))
            entry.tryExec = value;
        else if (key == QLatin1String("StartupWMClass"))
            entry.startupWMClass = value;
        else if (key == QLatin1String("NoDisplay"))
            entry.noDisplay = isTrue();
        else if (key == QLatin1String("Hidden"))
            hidden = isTrue();
        else if (key == QLatin1String("Terminal"))
            entry.terminal = isTrue();
        else if (key == QLatin1String("GenericName"))
            genericName = value;
        else if (key == QLatin1String("Categories"))
            categories = listValue(value);
        else if (key == QLatin1String("OnlyShowIn"))
            onlyShowIn = listValue(value);
        else if (key == QLatin1String("NotShowIn"))
            notShowIn = listValue(value);
        else if (key == QLatin1String("X-GNOME-Provides") || key == QLatin1String("X-GNOME-Autostart-Phase"))
            entry.isDesktopComponent = entry.isDesktopComponent || !value.isEmpty();
    }
    // For snapshot() a hidden entry looks like an unreadable one, but its id is already taken
    // there, so a hidden file in an earlier folder removes the entry of later folders.
    if (!sawGroup || hidden)
        return std::nullopt;
    // A line that does not parse becomes an empty list; the entry is kept but names no program and
    // is no service.
    entry.exec = parseExec(execValue).value_or(QStringList());
    // Joined with "or" so that a mark set by the X-GNOME keys is not lost.
    entry.isDesktopComponent = entry.isDesktopComponent || namesDesktopPart(categories, genericName);
    entry.isService = startsAService(entry.exec);
    entry.isUnavailableHere =
        (!entry.tryExec.isEmpty() && !isInstalledProgram(entry.tryExec)) || !shownOnThisDesktop(onlyShowIn, notShowIn);
    return entry;
}

// Entries

struct DesktopEntries::Snapshot {
    // The applications folders and their subfolders with their modification times, compared as a
    // whole to find out whether anything changed.
    QList<QPair<QString, QDateTime>> folders;
    // The map's order by id is what puts the id lists of both indexes in id order, as they are
    // filled by walking it.
    std::map<QString, DesktopEntry> entries;
    // Canonical program path to the ids whose Exec or TryExec names it, in id order.
    std::map<QString, QStringList> byProgram;
    // A word of a visible application's wrapper script to the ids whose script holds it.
    std::map<QString, QStringList> byScriptWord;
};

DesktopEntries::DesktopEntries(QStringList dataDirectories, std::chrono::milliseconds recheckInterval)
    : m_dataDirectories(std::move(dataDirectories)), m_recheckInterval(recheckInterval)
{
}

QStringList DesktopEntries::standardDataDirectories()
{
    QStringList folders;
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty())
        home = QDir::homePath() + QStringLiteral("/.local/share");
    folders << home;
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString &dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // The order is the precedence, so a repeated folder keeps its first place.
        if (!folders.contains(dir))
            folders << dir;
    }
    return folders;
}

std::optional<QString> DesktopEntries::idForFile(const QString &filePath) const
{
    if (!filePath.endsWith(QLatin1String(".desktop")))
        return std::nullopt;
    // Made absolute and cleaned so that the folder test can compare text. Symbolic links are not
    // resolved.
    const QString clean = QDir::cleanPath(QFileInfo(filePath).absoluteFilePath());
    QString relative = QFileInfo(clean).fileName();
    for (const QString &dir : m_dataDirectories) {
        // The closing slash keeps a sibling such as "applications-old" from matching.
        const QString applications = QDir::cleanPath(dir) + QStringLiteral("/applications/");
        if (clean.startsWith(applications)) {
            relative = clean.mid(applications.size());
            break;
        }
    }
    // The suffix was checked at the top, so chopping its length is correct. For example,
    // /usr/share/applications/kde/foo.desktop becomes kde/foo and then kde-foo.
    relative.chop(int(qstrlen(".desktop")));
    relative.replace(QLatin1Char('/'), QLatin1Char('-'));
    // A file called just ".desktop" leaves no id.
    if (relative.isEmpty())
        return std::nullopt;
    return relative;
}

namespace {

// Programs that only start another one: matching them would name every script they run.
bool isLauncher(const QString &program)
{
    static const QSet<QString> launchers{
        QStringLiteral("env"),     QStringLiteral("sh"),     QStringLiteral("bash"),   QStringLiteral("dash"),
        QStringLiteral("zsh"),     QStringLiteral("fish"),   QStringLiteral("python"), QStringLiteral("python3"),
        QStringLiteral("perl"),    QStringLiteral("ruby"),   QStringLiteral("java"),   QStringLiteral("node"),
        QStringLiteral("flatpak"), QStringLiteral("snap"),   QStringLiteral("gjs"),    QStringLiteral("xdg-open"),
        QStringLiteral("sudo"),    QStringLiteral("pkexec"), QStringLiteral("wine"),   QStringLiteral("mono"),
    };
    // Only the file name counts, and a trailing version is cut off: python3.11 loses its digits
    // and dots and is found as python.
    QString name = QFileInfo(program).fileName();
    // python3.11, perl5.36
    while (!name.isEmpty() && (name.back().isDigit() || name.back() == QLatin1Char('.')))
        name.chop(1);
    return launchers.contains(name);
}

// The words of a script ("#!"), split where a program's file name cannot go on: "$HERE/chrome"
// holds "chrome". None for a program that is no script.
QSet<QString> scriptWords(const QString &program)
{
    QSet<QString> words;
    QFile file(program);
    if (program.isEmpty() || !file.open(QIODevice::ReadOnly))
        return words;
    // Two bytes decide, so a large binary is not read any further.
    if (file.read(2) != "#!")
        return words;
    // The limit bounds the work per script; words beyond the first 256 KiB are not found.
    const QByteArray text = file.read(256 * 1024);
    // The cast is needed because isalnum is undefined for negative values, which bytes above 127
    // can be in a plain char.
    const auto partOfName = [](char c) { return std::isalnum(uchar(c)) || c == '_' || c == '-' || c == '.'; };
    qsizetype start = -1;
    // Runs one step past the end so that a word reaching the last byte is closed too. The line
    // exec "$HERE/chrome" gives exec, HERE and chrome.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool inWord = i < text.size() && partOfName(text.at(i));
        if (inWord && start < 0)
            start = i;
        else if (!inWord && start >= 0) {
            words.insert(QFile::decodeName(text.mid(start, i - start)));
            start = -1;
        }
    }
    return words;
}

// The program of the Exec line: "env NAME=value program" starts the program.
QString execProgram(const DesktopEntry &entry)
{
    qsizetype first = 0;
    // Compares the file name, so /usr/bin/env is recognised as well.
    if (!entry.exec.isEmpty() && QFileInfo(entry.exec.first()).fileName() == QLatin1String("env")) {
        first = 1;
        while (first < entry.exec.size() && entry.exec.at(first).contains(QLatin1Char('=')))
            ++first;
    }
    // Gives an empty string if nothing is left, as for an empty Exec or "env A=1" without a
    // program.
    return entry.exec.value(first);
}

QList<QPair<QString, QDateTime>> applicationFolders(const QStringList &dataDirectories)
{
    QList<QPair<QString, QDateTime>> folders;
    for (const QString &dir : dataDirectories) {
        const QString applications = QDir::cleanPath(dir) + QStringLiteral("/applications");
        const QFileInfo info(applications);
        // A missing folder is left out; if it appears later, the list differs and the entries are
        // read again.
        if (!info.isDir())
            continue;
        // A folder's time changes when files are added to, removed from or renamed in that folder
        // itself, not in those below it, so the subfolders are recorded one by one.
        folders.append({applications, info.lastModified()});
        QDirIterator it(applications, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            folders.append({it.filePath(), it.fileInfo().lastModified()});
        }
    }
    return folders;
}

} // namespace

std::shared_ptr<const DesktopEntries::Snapshot> DesktopEntries::snapshot() const
{
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_mutex);
        // Within the interval the disk is not touched. The first call has no snapshot and goes on
        // regardless.
        if (m_snapshot && now - m_lastCheck < m_recheckInterval)
            return m_snapshot;
    }
    // Done without the lock so that other threads are not held up by the disk. Two threads may
    // therefore rebuild at once; each gets a complete snapshot and the later one stored stays.
    auto folders = applicationFolders(m_dataDirectories);
    {
        std::lock_guard lock(m_mutex);
        m_lastCheck = now;
        if (m_snapshot && m_snapshot->folders == folders)
            return m_snapshot;
    }
    auto fresh = std::make_shared<Snapshot>();
    // The folder times were taken before the files are read, so a folder changed in between
    // differs at the next check and causes another rebuild.
    fresh->folders = folders;
    QSet<QString> seen;
    for (const QString &dir : m_dataDirectories) {
        const QString applications = QDir::cleanPath(dir) + QStringLiteral("/applications");
        QDirIterator it(applications, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext())
            files << it.next();
        // The iterator promises no order. Sorting makes the choice stable when two files of a
        // folder share an id: a-b.desktop comes before a/b.desktop, and both have the id a-b.
        files.sort();
        for (const QString &file : files) {
            const auto id = idForFile(file);
            // The first data folder holding an id decides, even when it hides the entry.
            if (!id || seen.contains(*id))
                continue;
            // Taken before the file is read, so an entry that is hidden or unreadable still blocks
            // the same id in later folders.
            seen.insert(*id);
            if (auto entry = DesktopEntry::read(file, *id))
                fresh->entries.emplace(*id, *entry);
        }
    }
    for (const auto &[id, entry] : fresh->entries) {
        QStringList programs;
        if (!entry.tryExec.isEmpty())
            programs << entry.tryExec;
        programs << execProgram(entry);
        for (const QString &program : programs) {
            const QString resolved = program.isEmpty() ? QString() : resolveProgram(program);
            // Both names are tested because a link can hide a launcher either way: sh may resolve
            // to a program of another name, and a harmless name may resolve to an interpreter.
            if (resolved.isEmpty() || isLauncher(resolved) || isLauncher(program))
                continue;
            QStringList &ids = fresh->byProgram[resolved];
            // TryExec and Exec often name the same program, which should list the entry once.
            if (!ids.contains(id))
                ids << id;
        }
        // Reading scripts costs a file access per entry, so it is limited to visible applications.
        // programOf() does not use the snapshot, which makes it usable while one is being built.
        if (entry.isVisibleApplication())
            for (const QString &word : scriptWords(programOf(entry)))
                fresh->byScriptWord[word] << id;
    }
    std::lock_guard lock(m_mutex);
    m_snapshot = fresh;
    return fresh;
}

QString DesktopEntries::resolveProgram(const QString &program) const
{
    QString path = program;
    if (!program.contains(QLatin1Char('/')))
        path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return {};
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // The canonical path is empty if the file does not exist. The cleaned path stands in then, so
    // a program given by path gets a key even when it is not installed.
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

QList<DesktopEntry> DesktopEntries::entries() const
{
    QList<DesktopEntry> list;
    for (const auto &[id, entry] : snapshot()->entries)
        list.append(entry);
    return list;
}

std::optional<DesktopEntry> DesktopEntries::entry(const QString &id) const
{
    // Holding the pointer keeps this snapshot alive during the lookup even if another thread
    // publishes a new one meanwhile.
    const auto current = snapshot();
    const auto found = current->entries.find(id);
    if (found == current->entries.end())
        return std::nullopt;
    return found->second;
}

std::optional<DesktopEntry> DesktopEntries::entryForExecutable(const QString &executablePath,
                                                               ExecutablePath kind) const
{
    if (executablePath.isEmpty())
        return std::nullopt;
    // Index keys have their links resolved, so the path is resolved the same way unless the caller
    // vouches for it.
    const QString canonical =
        kind == LinksResolved ? executablePath : QFileInfo(executablePath).canonicalFilePath();
    const auto current = snapshot();
    // The cleaned path is the second try. It matches the key that resolveProgram() falls back to
    // for a missing file, in which case the canonical path is empty and finds nothing.
    for (const QString &key : {canonical, QDir::cleanPath(executablePath)}) {
        const auto found = current->byProgram.find(key);
        // Each list in the index has at least one id, and its ids come from the same snapshot, so
        // neither first() nor at() can fail. With several entries the lowest id wins, and entries
        // that are not visible applications can be returned too.
        if (found != current->byProgram.end())
            return current->entries.at(found->second.first());
    }
    return std::nullopt;
}

QStringList DesktopEntries::entriesWhoseScriptNames(const QString &programName) const
{
    const auto current = snapshot();
    // Expects a bare file name: the words hold no slash, so a full path finds nothing.
    const auto found = current->byScriptWord.find(programName);
    return found == current->byScriptWord.end() ? QStringList() : found->second;
}

QString DesktopEntries::programOf(const DesktopEntry &entry) const
{
    const QString program = execProgram(entry);
    // Tested before resolving, which spares the search, and again on the result, as a link may
    // lead to an interpreter.
    if (program.isEmpty() || isLauncher(program))
        return {};
    const QString resolved = resolveProgram(program);
    return resolved.isEmpty() || isLauncher(resolved) ? QString() : resolved;
}

std::optional<DesktopEntry> DesktopEntries::entryForWindowClass(const QString &windowClass) const
{
    // Entries without StartupWMClass hold an empty string, so an empty class would match the first
    // of them.
    if (windowClass.isEmpty())
        return std::nullopt;
    for (const auto &[id, entry] : snapshot()->entries) {
        if (entry.startupWMClass == windowClass)
            return entry;
    }
    return std::nullopt;
}

std::optional<QString> DesktopEntries::iconFile(const QString &icon) const
{
    if (icon.isEmpty())
        return std::nullopt;
    // An absolute path is returned only if the file exists; no other place is searched for it.
    if (QFileInfo(icon).isAbsolute())
        return QFileInfo(icon).isFile() ? std::optional<QString>(icon) : std::nullopt;
    // From here on the icon must be a bare name, since it is joined to folder paths below.
    if (icon.contains(QLatin1Char('/')))
        return std::nullopt;
    static const QStringList sizes{QStringLiteral("scalable"), QStringLiteral("512x512"), QStringLiteral("256x256"),
                                   QStringLiteral("128x128"),  QStringLiteral("96x96"),   QStringLiteral("64x64"),
                                   QStringLiteral("48x48"),    QStringLiteral("32x32"),   QStringLiteral("24x24"),
                                   QStringLiteral("16x16")};
    static const QStringList extensions{QStringLiteral(".png"), QStringLiteral(".svg"), QStringLiteral(".xpm")};
    QStringList folders;
    const QString home = QDir::homePath() + QStringLiteral("/.icons/hicolor");
    // Size goes before folder: a 256x256 icon in /usr/share is preferred to a 48x48 one in the
    // home folder. Within a size, ~/.icons comes first and the data folders follow in their order.
    for (const QString &size : sizes) {
        folders << home + QLatin1Char('/') + size + QStringLiteral("/apps");
        for (const QString &dir : m_dataDirectories)
            folders << QDir::cleanPath(dir) + QStringLiteral("/icons/hicolor/") + size + QStringLiteral("/apps");
    }
    // Pixmaps have no size folders and come last, as a fallback for all the themed places.
    for (const QString &dir : m_dataDirectories)
        folders << QDir::cleanPath(dir) + QStringLiteral("/pixmaps");
    for (const QString &folder : folders) {
        // Within a folder the .png is taken before an .svg or .xpm of the same name.
        for (const QString &extension : extensions) {
            const QString candidate = folder + QLatin1Char('/') + icon + extension;
            if (QFileInfo(candidate).isFile())
                return candidate;
        }
    }
    return std::nullopt;
}
