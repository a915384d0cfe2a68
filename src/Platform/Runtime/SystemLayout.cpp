/*
 * Builds the set of paths, tool names and account names that system changes work with, so other
 * code can take them from one value. Three factories fill it: one for the type's defaults, one for
 * Linux with nftables, and one that places its paths under a chosen root. The remaining methods
 * derive folders and a lock path from those fields and list the file paths in use. Fields a
 * factory does not set keep the defaults the type gives them.
 */
#include "Platform/Runtime/SystemLayout.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <unistd.h>

SystemLayout SystemLayout::standard()
{
    SystemLayout layout;
    layout.userTemporaryFolder = QDir::tempPath();
    return layout;
}

SystemLayout SystemLayout::linuxSystem()
{
    SystemLayout layout;
    layout.packetFilter = PacketFilter::nftables;
    layout.pfAnchorFile = QStringLiteral("/etc/dorv/dorv.nft");
    // Both rule paths name the same file here, so code that handles them separately must expect
    // them to be equal.
    layout.pfConfFile = layout.pfAnchorFile;
    layout.administratorGroup = QStringLiteral("root");
    layout.administratorsGroup = QStringLiteral("sudo");
    layout.userTemporaryFolder = QDir::tempPath();
    // The account's own runtime folder, not the one a process was given: another home folder
    // or session of the account finds the same lock.
    const QString accountRuntime = QStringLiteral("/run/user/%1").arg(::getuid());
    const QFileInfo runtime(accountRuntime);
    // The folder is used only if it exists and belongs to this account; otherwise Qt's runtime
    // location takes its place.
    const QString folder = runtime.isDir() && runtime.ownerId() == ::getuid()
                               ? accountRuntime
                               : QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // With no runtime folder at all the lock path is not set here; an empty one is left out of
    // `fileSystemPaths`.
    if (!folder.isEmpty())
        layout.rulesOwnerLock = folder + QStringLiteral("/dorv-website-rules.lock");
    return layout;
}

SystemLayout SystemLayout::simulated(const QString &root)
{
    // Cleaning drops a trailing slash, so "/tmp/x/" gives "/tmp/x/etc/hosts" without a doubled
    // slash.
    const QString r = QDir::cleanPath(root);
    SystemLayout layout;
    layout.hostsFile = r + QStringLiteral("/etc/hosts");
    layout.pfAnchorFile = r + QStringLiteral("/etc/pf.anchors/com.dorv");
    layout.pfConfFile = r + QStringLiteral("/etc/pf.conf");
    layout.helperScript = r + QStringLiteral("/usr/local/bin/dorv-helper");
    layout.sudoersFile = r + QStringLiteral("/etc/sudoers.d/dorv-helper");
    layout.helperTemporaryFolder = r + QStringLiteral("/tmp");
    layout.userTemporaryFolder = r + QStringLiteral("/var/folders/T");
    layout.rulesOwnerLock = r + QStringLiteral("/var/run/dorv-website-rules.lock");
    // Whoever owns the root plays the administrator, so ownership checks can pass without real
    // root rights. The root must exist by now, or the owner and group names come back empty.
    const QFileInfo owner(r);
    layout.administratorUser = owner.owner();
    layout.administratorGroup = owner.group();
    layout.administratorUid = owner.ownerId();
    const QString tools = r + QStringLiteral("/tools/");
    layout.sudo = tools + QStringLiteral("sudo");
    layout.pfctl = tools + QStringLiteral("pfctl");
    layout.dscacheutil = tools + QStringLiteral("dscacheutil");
    layout.killall = tools + QStringLiteral("killall");
    layout.dig = tools + QStringLiteral("dig");
    layout.osascript = tools + QStringLiteral("osascript");
    layout.visudo = tools + QStringLiteral("visudo");
    layout.shasum = tools + QStringLiteral("shasum");
    return layout;
}

QString SystemLayout::helperDirectory() const
{
    // Works on the text of the path alone: "/usr/local/bin/tool" gives "/usr/local/bin" whether or
    // not the file exists.
    return QFileInfo(helperScript).path();
}

QString SystemLayout::pfAnchorDirectory() const
{
    return QFileInfo(pfAnchorFile).path();
}

QString SystemLayout::sudoersDirectory() const
{
    return QFileInfo(sudoersFile).path();
}

QString SystemLayout::sharedFilesLock() const
{
    // The lock lies beside the anchor file, so layouts with the same anchor folder share one lock.
    return pfAnchorDirectory() + QStringLiteral("/shared-files.lock");
}

QStringList SystemLayout::fileSystemPaths() const
{
    QStringList paths{hostsFile,   pfAnchorFile,          pfConfFile,         helperScript,
                      sudoersFile, helperTemporaryFolder, userTemporaryFolder};
    for (const QString &tool : {sudo, pfctl, dscacheutil, killall, dig, osascript, visudo, shasum}) {
        // A name without a slash, such as "dig", is a command to be looked up and not a file
        // location, so it is left out.
        if (tool.contains(QLatin1Char('/')))
            paths << tool;
    }
    if (!rulesOwnerLock.isEmpty())
        paths << rulesOwnerLock;
    return paths;
}
