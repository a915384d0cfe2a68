// Writes the website helper as the program renders it for this computer, and the administrator
// shell that installs and runs only that copy:
//   render-helper <shell template> <output folder> <helper's installed path> [<root>]
// With a root, every file and tool of the rules lies below it (for the packaging tests).
#include "Core/Managers/Enforcement/WebsiteDorver.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/System/ScriptQuoting.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <cstdio>

namespace {

// An empty root returns the Linux layout unchanged, so the rendered text names this computer's own
// files; any other root moves the files and tools below it.
SystemLayout layoutBelow(const QString &root)
{
    SystemLayout layout = SystemLayout::linuxSystem();
    if (root.isEmpty())
        return layout;
    // Plain concatenation, not a path join: each path brings its own leading slash, so the root
    // must end without one. With root /tmp/r, a path /etc/hosts becomes /tmp/r/etc/hosts.
    for (QString *path : {&layout.hostsFile, &layout.pfAnchorFile, &layout.pfConfFile, &layout.helperScript,
                          &layout.sudoersFile, &layout.helperTemporaryFolder, &layout.resolvedRuntimeFolder})
        *path = root + *path;
    layout.nft = root + QStringLiteral("/tools/nft");
    // Stand-ins in the root's tools folder come before the system's own.
    layout.administratorSearchPath = root + QStringLiteral("/tools:") + layout.administratorSearchPath;
    layout.resolvectl = root + QStringLiteral("/tools/resolvectl");
    // The root's owner stands for the administrator, as on a simulated system.
    const SystemLayout simulated = SystemLayout::simulated(root);
    // Only the account is taken from the simulated layout; the paths set above stay.
    layout.administratorUser = simulated.administratorUser;
    layout.administratorGroup = simulated.administratorGroup;
    layout.administratorUid = simulated.administratorUid;
    return layout;
}

// Returns false if opening, writing in full or setting the mode fails. Both outputs are scripts to
// be run, so the mode is set explicitly to 0755 instead of being left to the umask.
bool write(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return false;
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                               QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                               QFileDevice::ExeOther);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: render-helper <shell template> <output folder> <helper path> [<root>]\n");
        return 2;
    }
    QFile shellTemplate(QString::fromLocal8Bit(argv[1]));
    if (!shellTemplate.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "render-helper: cannot read %s\n", argv[1]);
        return 1;
    }
    const QDir output(QString::fromLocal8Bit(argv[2]));
    WebsiteDorverServices services;
    // An argc of 5 means the optional root was given. cleanPath drops a trailing slash, which the
    // concatenation in layoutBelow relies on.
    services.layout = layoutBelow(argc == 5 ? QDir::cleanPath(QString::fromLocal8Bit(argv[4])) : QString());
    services.makeRedirectQueue = [](const QString &label) { return std::make_unique<ManualSerialQueue>(label); };
    const auto dorver = WebsiteDorver::create(services);
    // The shell's values come from the same layout the helper is rendered from, so both scripts
    // agree on every path.
    const SystemLayout &layout = services.layout;
    // Values go in already quoted for the shell, so the template has to use its placeholders bare,
    // outside quotes of its own.
    const QHash<QString, QString> values{
        {QStringLiteral("HELPER_SOURCE"), ScriptQuoting::shellQuoted(QString::fromLocal8Bit(argv[3]))},
        {QStringLiteral("HELPER"), ScriptQuoting::shellQuoted(layout.helperScript)},
        {QStringLiteral("SUDOERS_FILE"), ScriptQuoting::shellQuoted(layout.sudoersFile)},
        {QStringLiteral("SEARCH_PATH"), ScriptQuoting::shellQuoted(layout.administratorSearchPath)},
        {QStringLiteral("LOCK_FILE"), ScriptQuoting::shellQuoted(layout.sharedFilesLock())},
        {QStringLiteral("SUDOERS_LINE"), ScriptQuoting::shellQuoted(dorver->sudoersLine())},
        {QStringLiteral("OWNER"),
         ScriptQuoting::shellQuoted(layout.administratorUser + QLatin1Char(':') + layout.administratorGroup)},
    };
    QString shell = QString::fromUtf8(shellTemplate.readAll());
    // QHash has no fixed order, but the closing @ keeps keys apart: @HELPER@ does not match inside
    // @HELPER_SOURCE@.
    for (auto it = values.begin(); it != values.end(); ++it)
        shell.replace(QLatin1Char('@') + it.key() + QLatin1Char('@'), it.value());
    // The output folder must already exist, since opening a file does not create it. If the second
    // write fails, the first file stays behind.
    if (!write(output.filePath(QStringLiteral("dorv-helper")), dorver->helperScriptText().toUtf8()) ||
        !write(output.filePath(QStringLiteral("dorv-admin-shell")), shell.toUtf8())) {
        std::fprintf(stderr, "render-helper: cannot write to %s\n", argv[2]);
        return 1;
    }
    return 0;
}
