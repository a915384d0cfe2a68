/*
 * Builds the Linux helper script and its rules from a `WebsiteDorver`, then runs the script with
 * bash and judges it by its output, exit status and files. The fixture points the layout at a
 * temporary root. One test carries the rules through apply and remove inside a sandbox, with a
 * local listener standing in for the website, and compares the hosts file before and after. The
 * other checks the script's text and feeds it a bad input outside the sandbox, where the paths
 * under the temporary root matter.
 */
#include "SimulatedMacFixture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>

// The helper's Linux form acting for real: inside a sandbox of its own mount and network
// namespaces, where a copy of /etc with a temporary hosts file is bind-mounted over /etc (the
// helper replaces the file by renaming within its folder) and nftables works on a private
// network stack. The machine's own /etc/hosts is never touched.
class LinuxWebsiteRulesTest : public SimulatedMacTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the paths below are built from `root`.
        SimulatedMacTest::SetUp();
        linuxLayout = SystemLayout::linuxSystem();
        linuxLayout.hostsFile = root + QStringLiteral("/etc/hosts");
        linuxLayout.pfAnchorFile = root + QStringLiteral("/etc/dorv/dorv.nft");
        linuxLayout.pfConfFile = linuxLayout.pfAnchorFile;
        linuxLayout.helperScript = root + QStringLiteral("/usr/local/bin/dorv-helper");
        linuxLayout.helperTemporaryFolder = root + QStringLiteral("/tmp");
        linuxLayout.resolvedRuntimeFolder = root + QStringLiteral("/run/systemd/resolve");
        QDir().mkpath(linuxLayout.helperTemporaryFolder);
    }

    std::shared_ptr<WebsiteDorver> makeLinuxDorver()
    {
        // The services are taken from the base fixture with the layout swapped. The layout is read
        // at this moment, so a test that changes `linuxLayout` must do so before calling.
        WebsiteDorverServices s = services();
        s.layout = linuxLayout;
        return WebsiteDorver::create(s);
    }

    static QByteArray hashOf(const QString &path)
    {
        // A file that cannot be opened gives an empty array, which differs from the 32-byte hash
        // of an empty file.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    }

    // Runs the script in a fresh mount and network namespace; none when the kernel refuses one.
    std::optional<QString> inSandbox(const QString &script, QString *refusal)
    {
        QStringList arguments{QStringLiteral("--mount"), QStringLiteral("--net"), QStringLiteral("--fork")};
        // An ordinary user may not create these namespaces directly; mapping to root adds a user
        // namespace in which the script can mount and set up the network.
        if (::getuid() != 0)
            arguments.prepend(QStringLiteral("--map-root-user"));
        QProcess probe;
        // A trial run of `true` with the same options tells a refused namespace, which skips the
        // test, from a script that fails, which must not.
        probe.start(QStringLiteral("unshare"), arguments + QStringList{QStringLiteral("true")});
        if (!probe.waitForFinished(60000) || probe.exitCode() != 0) {
            *refusal = QString::fromUtf8(probe.readAllStandardError()).trimmed();
            return std::nullopt;
        }
        QProcess run;
        // Error text from the helper lands in the same output, so it shows up when an expected
        // line is missing.
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QStringLiteral("unshare"),
                  arguments + QStringList{QStringLiteral("/bin/bash"), QStringLiteral("-c"), script});
        EXPECT_TRUE(run.waitForFinished(240000));
        return QString::fromUtf8(run.readAll());
    }

    SystemLayout linuxLayout;
};

TEST_F(LinuxWebsiteRulesTest, TheHelperBlocksAndRestoresAWebsiteInsideASandbox)
{
    // The IPv4 address is the one the listener binds inside the sandbox, so its block can be tried
    // with a real connection. The IPv6 one is checked by its presence in the nftables set.
    resolver.setLines(QStringLiteral("blocked.test"), AddressResolver::Family::IPv4, {QStringLiteral("10.77.0.1")});
    resolver.setLines(QStringLiteral("www.blocked.test"), AddressResolver::Family::IPv6, {QStringLiteral("fd77::1")});
    // Inside the sandbox the bind mount makes this path the copy, so the helper must be built with
    // the real name, before `makeLinuxDorver`.
    linuxLayout.hostsFile = QStringLiteral("/etc/hosts");
    const auto dorver = makeLinuxDorver();
    const WebsiteDorver::Rules rules = dorver->buildRules({QStringLiteral("blocked.test")});
    const QString helper = folder.file(QStringLiteral("dorv-helper"));
    write(helper, dorver->helperScriptText());
    write(folder.file(QStringLiteral("hosts.in")), rules.hostsSection + QLatin1Char('\n'));
    write(folder.file(QStringLiteral("anchor.in")), rules.anchorRules);
    // The user's own lines, with a tab, trailing blanks and a comment, must come back byte for byte.
    const QByteArray userHosts =
        "127.0.0.1\tlocalhost\n::1 localhost ip6-localhost  \n# printer\n192.0.2.5 printer.lan\n";
    // This file is in the folder that gets mounted over /etc. The mount ends with the sandbox but
    // the file stays, so the helper's result can be read afterwards from outside.
    const QString fakeHosts = folder.file(QStringLiteral("etc/hosts"));
    write(folder.file(QStringLiteral("hosts.user")), QString::fromUtf8(userHosts));
    // The listener creates the file named by its argument once it is listening, which tells the
    // script that a connection can succeed.
    write(folder.file(QStringLiteral("listen.py")),
          QStringLiteral("import socket, sys\n"
                         "s = socket.socket()\n"
                         "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                         "s.bind(('10.77.0.1', 443))\n"
                         "s.listen(16)\n"
                         "open(sys.argv[1], 'w').close()\n"
                         "while True:\n"
                         "    c, _ = s.accept()\n"
                         "    c.close()\n"));
    // There is no `set -e`, so a failing step still lets the later ones print their labelled
    // lines. A new network namespace starts with loopback down, hence the `ip` commands before the
    // listener. The wait for `ready` is at most 600 × 0.1 s, one minute. `probe` connects to the
    // numeric address, so it tests the nftables rules apart from the hosts entry, which the
    // `getent` lookup tests; `connect refused` is printed for a timeout as well.
    const QString script = QStringLiteral(R"(
set -u
cd %1
cp -a /etc/. etc/ 2>/dev/null
cp hosts.user etc/hosts
mount --bind etc /etc || { echo "cannot bind-mount"; exit 1; }
ip link set lo up
ip addr add 10.77.0.1/32 dev lo
/usr/bin/python3 listen.py ready &
listener=$!
for _ in $(seq 1 600); do [ -e ready ] && break; sleep 0.1; done
probe() {
    if timeout 20 bash -c 'exec 3<>/dev/tcp/10.77.0.1/443' 2>/dev/null; then echo "$1 connect ok"; else echo "$1 connect refused"; fi
    echo "$1 resolve [$(getent ahostsv4 blocked.test | head -n 1 | cut -d ' ' -f 1)]"
}
probe before
bash ./dorv-helper apply hosts.in anchor.in; echo "apply status $?"
probe applied
nft list set inet dorv blocked6 | grep -o 'fd77::1' | sed 's/^/applied set /'
bash ./dorv-helper remove; echo "remove status $?"
probe removed
echo "tables [$(nft list tables)]"
kill $listener
)")
                               .arg(folder.path());

    // Taken before the sandbox runs, to be compared with the machine's file at the end.
    const QByteArray realHosts = hashOf(QStringLiteral("/etc/hosts"));
    QString refusal;
    const std::optional<QString> output = inSandbox(script, &refusal);
    if (!output)
        GTEST_SKIP() << "the kernel refuses a private mount and network namespace: " << refusal.toStdString();
    const QStringList lines = output->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &expected : {
             // Matches must be whole lines, in any order; the first word tells which phase printed
             // them. Before and after the block the name resolves to nothing, and in between to
             // 0.0.0.0.
             QStringLiteral("before connect ok"),
             QStringLiteral("before resolve []"),
             QStringLiteral("apply status 0"),
             QStringLiteral("applied connect refused"),
             QStringLiteral("applied resolve [0.0.0.0]"),
             QStringLiteral("applied set fd77::1"),
             QStringLiteral("remove status 0"),
             QStringLiteral("removed connect ok"),
             QStringLiteral("removed resolve []"),
             QStringLiteral("tables []"),
         })
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString() << " missing in:\n" << output->toStdString();
    EXPECT_EQ(read(fakeHosts).toUtf8(), userHosts);
    EXPECT_EQ(hashOf(QStringLiteral("/etc/hosts")), realHosts);
}

TEST_F(LinuxWebsiteRulesTest, TheLinuxHelperKeepsTheInputChecksAndTheSudoersEntryNamesTheSudoGroup)
{
    const auto dorver = makeLinuxDorver();
    const QString text = dorver->helperScriptText();
    // Shell functions that the Linux script must still define, while the macOS tool `pfctl` must
    // not appear in it.
    for (const char *shared : {"read_hosts_input() {", "read_anchor_input() {", "replace_file() {", "refuse() {"})
        EXPECT_TRUE(text.contains(QLatin1String(shared))) << shared;
    EXPECT_FALSE(text.contains(QLatin1String("pfctl")));
    // `nft -c` checks a ruleset without applying it, so a bad one ends in `fail` at this step.
    EXPECT_TRUE(text.contains(QLatin1String("nft -c -f \"$RULESET\" || fail")));
    EXPECT_TRUE(dorver->sudoersLine().startsWith(QLatin1String("%sudo ALL=(root) NOPASSWD: ")));

    // A refused input changes nothing: no table and the hosts file as it was.
    const QString helper = folder.file(QStringLiteral("dorv-helper"));
    write(helper, text);
    // The markers are in place and the name holds a semicolon, which is the part to be refused.
    write(folder.file(QStringLiteral("hosts.in")),
          QStringLiteral("# BEGIN DORV DORV\n0.0.0.0\tbad;name\n# END DORV DORV\n"));
    write(folder.file(QStringLiteral("anchor.in")), QString());
    int status = 0;
    QString output;
    runBash({helper, QStringLiteral("apply"), folder.file(QStringLiteral("hosts.in")),
             folder.file(QStringLiteral("anchor.in"))},
            &status, &output);
    // Exit status 3 is the helper's answer to refused input, and the ruleset file must not have
    // been created.
    EXPECT_EQ(status, 3) << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(linuxLayout.pfAnchorFile));
}
