/*
 * Keeps one desktop-entry file in the autostart folder in step with the program that should start
 * at login, and reads that file back to tell the item's state. Nothing read from it is cached:
 * status(), entryProgram() and rewriteForThisProgram() go to the disk when called, so an edit made
 * by the user in between is seen. Writing goes through registerItem(), with the text from
 * entryText(). The simulated item at the end replaces the disk by a status field and counters.
 */
#include "Platform/Desktop/LoginItem.h"

#include "Platform/Desktop/DesktopEntries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

XdgAutostartLoginItem::XdgAutostartLoginItem(QString bundleIdentifier, QString executablePath, QString configHome)
    : m_bundleIdentifier(std::move(bundleIdentifier)), m_executablePath(std::move(executablePath)),
      m_configHome(std::move(configHome))
{
    // An unset variable and an empty one both give an empty string here, so either falls through
    // to the home folder.
    if (m_configHome.isEmpty())
        m_configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (m_configHome.isEmpty())
        m_configHome = QDir::homePath() + QStringLiteral("/.config");
}

QString XdgAutostartLoginItem::entryPath() const
{
    return m_configHome + QStringLiteral("/autostart/") + m_bundleIdentifier + QStringLiteral(".desktop");
}

// An argument /opt/my app/$x comes out as "/opt/my app/\$x"; /opt/100% has no reserved character
// and becomes /opt/100%% without quotes.
QString XdgAutostartLoginItem::quoteExecArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // Without quotes an empty argument would vanish from the command line.
    bool needsQuotes = argument.isEmpty();
    for (const QChar c : argument)
        needsQuotes = needsQuotes || reserved.contains(c);
    QString text;
    for (const QChar c : argument) {
        if (needsQuotes && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
                            || c == QLatin1Char('\\')))
            text += QLatin1Char('\\');
        text += c;
        // A field code's "%" is written twice.
        if (c == QLatin1Char('%'))
            text += QLatin1Char('%');
    }
    return needsQuotes ? QLatin1Char('"') + text + QLatin1Char('"') : text;
}

namespace {

// A string value of a desktop-entry key, with its escapes.
QString entryValue(const QString &text)
{
    // Exec's argument arrives here already quoted, so a backslash added by the quoting is doubled:
    // a $ in the path is quoted as \$ and stored as \\$. A reader undoes these escapes first and
    // the quoting second.
    QString value;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            value += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            value += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    // A blank right after the equals sign would be lost on reading; spaces further in survive as
    // they are.
    if (value.startsWith(QLatin1Char(' ')))
        value.replace(0, 1, QStringLiteral("\\s"));
    return value;
}

} // namespace

// TryExec is a plain path and gets the value escapes alone, while Exec is a command line and is
// quoted first. rewriteForThisProgram() compares stored bytes with this text, so changing a key,
// its order or a line end stops it from recognising entries already on disk.
QString XdgAutostartLoginItem::entryText(bool withTryExec) const
{
    // TryExec: once the program is gone (the package removed), desktops skip the entry.
    const QString tryExec =
        withTryExec ? QStringLiteral("TryExec=") + entryValue(m_executablePath) + QLatin1Char('\n') : QString();
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=Dorv\nExec=") + entryValue(quoteExecArgument(m_executablePath))
           + QLatin1Char('\n') + tryExec + QStringLiteral("Terminal=false\nX-GNOME-Autostart-enabled=true\n");
}

LoginItem::Status XdgAutostartLoginItem::status() const
{
    // A slash would turn the identifier into a path leading out of the autostart folder.
    if (m_bundleIdentifier.isEmpty() || m_bundleIdentifier.contains(QLatin1Char('/')))
        return Status::notFound;
    QFile file(entryPath());
    if (!file.exists())
        return Status::notRegistered;
    if (!file.open(QIODevice::ReadOnly))
        return Status::requiresApproval;
    // The two switches count in the main group alone; the same line under another group header is
    // ignored.
    bool inEntry = false;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('['))
            inEntry = line == "[Desktop Entry]";
        else if (inEntry && (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false"))
            return Status::notRegistered;
    }
    return Status::enabled;
}

std::optional<QString> XdgAutostartLoginItem::registerItem()
{
    // A leading dot would make the entry a hidden file, so it is refused here besides the
    // identifiers status() turns down.
    if (m_bundleIdentifier.isEmpty() || m_bundleIdentifier.contains(QLatin1Char('/'))
        || m_bundleIdentifier.startsWith(QLatin1Char('.')))
        return QStringLiteral("The program has no usable bundle identifier.");
    if (m_executablePath.isEmpty())
        return QStringLiteral("The program's own path is unknown.");
    // Succeeds when the folder is already there; QSaveFile does not create it.
    if (!QDir().mkpath(QFileInfo(entryPath()).absolutePath()))
        return QStringLiteral("The autostart folder could not be created.");
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.write(entryText().toUtf8());
    // A failed write is remembered by QSaveFile and makes commit() fail, so this one check covers
    // both. The previous entry stays in place until commit() succeeds.
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

namespace {

// Installed: the program's prefix holds its desktop entry.
bool isInstalled(const QString &program, const QString &bundleIdentifier)
{
    // For /usr/bin/dorv this looks in /usr/bin/../share/applications, that is
    // /usr/share/applications.
    const QString prefix = QFileInfo(program).absolutePath() + QStringLiteral("/..");
    return QFileInfo::exists(prefix + QStringLiteral("/share/applications/") + bundleIdentifier
                             + QStringLiteral(".desktop"));
}

} // namespace

QString XdgAutostartLoginItem::programToStart(const QString &runningPath, const QString &bundleIdentifier,
                                              const QStringList &installedPrograms)
{
    const auto installed = [&bundleIdentifier](const QString &program) { return isInstalled(program, bundleIdentifier); };
    if (!runningPath.isEmpty() && installed(runningPath))
        return runningPath;
    // These need only be executable files, with no desktop entry looked for; the first match in
    // list order wins.
    for (const QString &program : installedPrograms) {
        const QFileInfo info(program);
        if (info.isFile() && info.isExecutable())
            return program;
    }
    return runningPath;
}

std::optional<QString> XdgAutostartLoginItem::entryProgram() const
{
    const auto entry = DesktopEntry::read(entryPath(), m_bundleIdentifier);
    // first() needs a non-empty list, so an entry with an empty Exec is answered like a missing
    // one.
    if (!entry || entry->exec.isEmpty())
        return std::nullopt;
    return entry->exec.first();
}

bool XdgAutostartLoginItem::rewriteForThisProgram()
{
    // An item the user switched off is not brought back by a launch.
    if (status() != Status::enabled || m_executablePath.isEmpty())
        return false;
    const auto program = entryProgram();
    // A program the user named by its name alone is found on the PATH: left as written.
    if (program && !QFileInfo(*program).isAbsolute())
        return false;
    // The canonical path resolves symbolic links and is empty for a file that does not exist. The
    // emptiness test below keeps two missing files from passing as the same program.
    const QString named = program ? QFileInfo(*program).canonicalFilePath() : QString();
    if (program && (*program == m_executablePath || (!named.isEmpty() && named == QFileInfo(m_executablePath).canonicalFilePath()))) {
        // This program's entry as an older Dorv wrote it, without TryExec, word for word: written
        // again with it. An entry the user changed stays as it is.
        QFile file(entryPath());
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != entryText(false).toUtf8())
            return false;
        file.close();
        return !registerItem().has_value();
    }
    // Also true when the entry names no program, so such an entry is written again too.
    const bool gone = named.isEmpty();
    // A copy run from a build folder leaves an entry for an existing /usr/bin/dorv alone; an
    // installed copy takes the entry over.
    if (!gone && !isInstalled(m_executablePath, m_bundleIdentifier))
        return false;
    return !registerItem().has_value();
}

std::optional<QString> XdgAutostartLoginItem::unregisterItem()
{
    // A missing entry counts as success, so unregistering twice is harmless.
    QFile file(entryPath());
    if (file.exists() && !file.remove())
        return file.errorString();
    return std::nullopt;
}

std::optional<QString> SimulatedLoginItem::registerItem()
{
    // Failed attempts are counted too. The error stays set after it is returned, and the status
    // keeps its old value.
    ++m_registerCount;
    if (m_registerError) {
        auto error = m_registerError;
        return error;
    }
    m_status = m_statusAfterRegister;
    return std::nullopt;
}

std::optional<QString> SimulatedLoginItem::unregisterItem()
{
    ++m_unregisterCount;
    if (m_unregisterError) {
        auto error = m_unregisterError;
        return error;
    }
    m_status = Status::notRegistered;
    return std::nullopt;
}
