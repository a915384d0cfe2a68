#pragma once

#include <QString>
#include <QStringList>

// Every system path and tool the website rules use. The defaults are the original
// platform's; a simulated system points them below one folder of its own, and the Linux
// layout names this machine's own files and tools.
struct SystemLayout {
    // What keeps the blocked addresses unreachable: a pf anchor, or an nftables table of its
    // own ("inet dorv") whose ruleset file is `pfAnchorFile`.
    enum class PacketFilter { pf, nftables };
    PacketFilter packetFilter = PacketFilter::pf;

    QString hostsFile = QStringLiteral("/etc/hosts");
    QString pfAnchorFile = QStringLiteral("/etc/pf.anchors/com.dorv");
    QString pfConfFile = QStringLiteral("/etc/pf.conf");
    QString helperScript = QStringLiteral("/usr/local/bin/dorv-helper");
    QString sudoersFile = QStringLiteral("/etc/sudoers.d/dorv-helper");
    // Where the helper, running as the administrator, makes its work files.
    QString helperTemporaryFolder = QStringLiteral("/tmp");
    // The per-user temporary folder for the rule and helper files the program writes.
    QString userTemporaryFolder;
    // The lock that the account's running Dorvs hold while their website rules are in place;
    // every Dorv of the account finds it there, whatever its home folder. Empty: none is kept.
    QString rulesOwnerLock;

    // The administrator account that owns the helper (and its group for chown).
    QString administratorUser = QStringLiteral("root");
    QString administratorGroup = QStringLiteral("wheel");
    uint administratorUid = 0;
    // The group whose members the sudoers entry lets run the helper.
    QString administratorsGroup = QStringLiteral("admin");

    // Tools. Names without a slash are looked up on the administrator's fixed search path.
    QString administratorSearchPath = QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin");
    QString sudo = QStringLiteral("/usr/bin/sudo");
    QString pfctl = QStringLiteral("pfctl");
    QString dscacheutil = QStringLiteral("dscacheutil");
    QString killall = QStringLiteral("killall");
    QString dig = QStringLiteral("/usr/bin/dig");
    QString osascript = QStringLiteral("/usr/bin/osascript");
    QString visudo = QStringLiteral("visudo");
    QString shasum = QStringLiteral("shasum");
    QString nft = QStringLiteral("nft");
    QString resolvectl = QStringLiteral("resolvectl");
    // Present while systemd-resolved runs; its cache is flushed then.
    QString resolvedRuntimeFolder = QStringLiteral("/run/systemd/resolve");
    // The shell that runs the text of an administrator script.
    QString administratorShell = QStringLiteral("/bin/sh");

    // How long the helper keeps refusing all web connections after applying.
    int resetWindowSeconds = 5;

    // The original platform's layout, with the user's temporary folder of this process.
    static SystemLayout standard();
    // This Linux machine's own files: /etc/hosts, the helper in /usr/local/bin, its sudoers
    // entry for the "sudo" group, and the nftables ruleset in /etc/dorv.
    static SystemLayout linuxSystem();
    // Everything below `root`: files under root/etc, root/usr, root/tmp; tools in root/tools.
    static SystemLayout simulated(const QString &root);

    QString helperDirectory() const;
    QString pfAnchorDirectory() const;
    QString sudoersDirectory() const;
    // The lock every root-side edit of a file that all accounts share (the hosts file, the
    // sudoers entry) holds: the ruleset folder's "shared-files.lock".
    QString sharedFilesLock() const;
    // Every file-system path above that names a file or folder (tools given by path included).
    QStringList fileSystemPaths() const;
};
