/*
 * Checks the Linux website blocking by running the shell text it generates and looking at the
 * effects: whether a connection goes through, what a name resolves to and which nftables tables
 * exist. A test points the layout at its temporary tree, makes the dorver from it, and then runs
 * the text in a throwaway sandbox, runs it directly on that tree, or hands it to a recording
 * runner. Layout changes must come before the dorver is made, and text that names /etc/hosts may
 * run only inside a sandbox. Sandbox tests skip when the kernel refuses the namespaces. The last
 * tests keep one sandbox open across commands, so that the engine itself can act in it.
 */
#include "Core/Managers/Support/EngineTestSupport.h"
#include "Core/Managers/Support/SimulatedMacFixture.h"

#include "Core/Managers/Sessions/SessionEngineServices.h"
#include "Platform/System/ScriptQuoting.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <sys/stat.h>
#include <unistd.h>

// The helper's Linux form acting for real: inside a sandbox of its own mount and network
// namespaces, where a copy of /etc with a temporary hosts file is bind-mounted over /etc (the
// helper replaces the file by renaming within its folder) and nftables works on a private
// network stack. The machine's own /etc/hosts is never touched.
class LinuxWebsiteRulesTest : public SimulatedMacTest {
protected:
    // The base set-up must run first, because the paths below are built from its root and layout.
    // Keeping the hosts file, the ruleset file and the helper under root is what lets some tests
    // run the generated scripts outside a sandbox.
    void SetUp() override
    {
        SimulatedMacTest::SetUp();
        linuxLayout = SystemLayout::linuxSystem();
        linuxLayout.hostsFile = root + QStringLiteral("/etc/hosts");
        linuxLayout.pfAnchorFile = root + QStringLiteral("/etc/dorv/dorv.nft");
        // Both fields name one file here, so a Linux dorver has a single ruleset path and no
        // second configuration file beside it.
        linuxLayout.pfConfFile = linuxLayout.pfAnchorFile;
        linuxLayout.helperScript = root + QStringLiteral("/usr/local/bin/dorv-helper");
        linuxLayout.helperTemporaryFolder = root + QStringLiteral("/tmp");
        linuxLayout.resolvedRuntimeFolder = root + QStringLiteral("/run/systemd/resolve");
        linuxLayout.userTemporaryFolder = layout.userTemporaryFolder;
        QDir().mkpath(linuxLayout.helperTemporaryFolder);
    }

    // The layout is handed over at creation, so a test changes linuxLayout first and calls this
    // afterwards.
    std::shared_ptr<WebsiteDorver> makeLinuxDorver()
    {
        WebsiteDorverServices s = services();
        s.layout = linuxLayout;
        return WebsiteDorver::create(s);
    }

    // A file that cannot be opened gives an empty array, which differs from any SHA-256 digest (32
    // bytes, even for an empty file). A file that appears or vanishes between two calls therefore
    // counts as a change.
    static QByteArray hashOf(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    }

    // Runs the script in a fresh mount and network namespace; none when the kernel refuses one.
    std::optional<QString> inSandbox(const QString &script, QString *refusal)
    {
        QStringList arguments{QStringLiteral("--mount"), QStringLiteral("--net"), QStringLiteral("--fork")};
        // An ordinary account may not create mount and network namespaces by itself, so it also
        // gets a user namespace in which it appears as root. That maps a single account, so
        // changing a file's owner to another account fails there. When already root, no user
        // namespace is made and other accounts stay usable.
        if (::getuid() != 0)
            arguments.prepend(QStringLiteral("--map-root-user"));
        // The same namespaces are first tried with a command that does nothing. A failure here
        // means the sandbox is unavailable and the test can skip, while a failure of the real
        // script still counts against the code under test.
        QProcess probe;
        probe.start(QStringLiteral("unshare"), arguments + QStringList{QStringLiteral("true")});
        if (!probe.waitForFinished(60000) || probe.exitCode() != 0) {
            *refusal = QString::fromUtf8(probe.readAllStandardError()).trimmed();
            return std::nullopt;
        }
        QProcess run;
        // Error text joins the normal output, so it appears in failure messages, and a test that
        // compares the whole output fails on any unexpected message.
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QStringLiteral("unshare"),
                  arguments + QStringList{QStringLiteral("/bin/bash"), QStringLiteral("-c"), script});
        // Running out of time fails the test but does not stop here: whatever the script printed
        // so far is still returned for the caller's checks.
        EXPECT_TRUE(run.waitForFinished(240000));
        return QString::fromUtf8(run.readAll());
    }

    // The start of every sandbox script: /etc becomes the sandbox's copy, holding the user's
    // hosts lines, and a listener starts on 10.77.0.1:443 ($listener).
    QString sandboxStart() const
    {
        // Later commands use names relative to the test folder, which is why the script changes
        // into it. Errors of the copy are dropped, since an ordinary account cannot read all of
        // /etc. A failed bind mount must end the script, because the commands after it would
        // otherwise see the machine's own /etc. A new network namespace starts with its loopback
        // down and without the test address, so both are set up before the listener binds.
        return QStringLiteral(R"(
set -u
cd %1
cp -a /etc/. etc/ 2>/dev/null
cp hosts.user etc/hosts
mount --bind etc /etc || { echo "cannot bind-mount"; exit 1; }
ip link set lo up
ip addr add 10.77.0.1/32 dev lo
/usr/bin/python3 listen.py ready &
listener=$!
)")
            .arg(folder.path());
    }

    // Rules for blocked.test (10.77.0.1) and www.blocked.test (fd77::1) on the machine's own
    // hosts file path, which inside the sandbox is the fixture below; the inputs the helper
    // takes are written to hosts.in and anchor.in.
    std::shared_ptr<WebsiteDorver> prepareBlockedSite()
    {
        // The bare name gets an IPv4 address and the www name an IPv6 one, so that a single
        // blocked site puts entries in both address families of the ruleset.
        resolver.setLines(QStringLiteral("blocked.test"), AddressResolver::Family::IPv4, {QStringLiteral("10.77.0.1")});
        resolver.setLines(QStringLiteral("www.blocked.test"), AddressResolver::Family::IPv6,
                          {QStringLiteral("fd77::1")});
        // Set before the dorver is made, so the scripts it generates edit /etc/hosts itself. From
        // here on, text from this dorver must run only after the sandbox has mounted its copy over
        // /etc.
        linuxLayout.hostsFile = QStringLiteral("/etc/hosts");
        const auto dorver = makeLinuxDorver();
        const WebsiteDorver::Rules rules = dorver->buildRules({QStringLiteral("blocked.test")});
        // The closing newline matches what the program writes for a direct apply, so the helper is
        // tested with input of the same form.
        write(folder.file(QStringLiteral("hosts.in")), rules.hostsSection + QLatin1Char('\n'));
        write(folder.file(QStringLiteral("anchor.in")), rules.anchorRules);
        write(folder.file(QStringLiteral("hosts.user")), QString::fromUtf8(kUserHosts));
        // The file named by the argument is created only after listen(), so once it exists a
        // connection will be accepted. Accepted connections are closed at once, as the probes need
        // no more than a successful connect.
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
        return dorver;
    }

    // Runs the apply and remove commands in the sandbox, where /etc/hosts holds the user's
    // lines and a listener waits on 10.77.0.1:443, and checks that the site is blocked in
    // between and reachable before and after, that the table goes whole and that neither the
    // user's lines nor the machine's own hosts file changed.
    void expectBlockedAndRestored(const QString &apply, const QString &remove)
    {
        const QString script =
            sandboxStart() + QStringLiteral(R"(for _ in $(seq 1 600); do [ -e ready ] && break; sleep 0.1; done
probe() {
    if timeout 20 bash -c 'exec 3<>/dev/tcp/10.77.0.1/443' 2>/dev/null; then echo "$1 connect ok"; else echo "$1 connect refused"; fi
    echo "$1 resolve [$(getent ahostsv4 blocked.test | head -n 1 | cut -d ' ' -f 1)]"
}
probe before
%1; echo "apply status $?"
probe applied
nft list set inet dorv_0 blocked6 | grep -o 'fd77::1' | sed 's/^/applied set /'
echo "applied tables [$(nft list tables)]"
%2; echo "remove status $?"
probe removed
echo "tables [$(nft list tables)]"
kill $listener
)")
                                 .arg(apply, remove);

        // Taken outside the sandbox and before the script runs, so that the comparison at the end
        // covers everything the script did.
        const QByteArray realHosts = hashOf(QStringLiteral("/etc/hosts"));
        QString refusal;
        const std::optional<QString> output = inSandbox(script, &refusal);
        if (!output)
            GTEST_SKIP() << "the kernel refuses a private mount and network namespace: " << refusal.toStdString();
        const QStringList lines = output->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The lines are looked up one by one and their order is not checked. The leading word
        // (before, applied, removed) is what ties a result to its stage, so the probe names must
        // stay distinct.
        for (const QString &expected : {
                 QStringLiteral("before connect ok"),
                 QStringLiteral("before resolve []"),
                 QStringLiteral("apply status 0"),
                 QStringLiteral("applied connect refused"),
                 QStringLiteral("applied resolve [0.0.0.0]"),
                 QStringLiteral("applied set fd77::1"),
                 QStringLiteral("applied tables [table inet dorv_0]"),
                 QStringLiteral("remove status 0"),
                 QStringLiteral("removed connect ok"),
                 QStringLiteral("removed resolve []"),
                 QStringLiteral("tables []"),
             })
            EXPECT_TRUE(lines.contains(expected)) << expected.toStdString() << " missing in:\n"
                                                  << output->toStdString();
        // The folder bind-mounted over /etc lies in the test folder, so the file the helper left
        // behind can still be read after the sandbox has gone.
        EXPECT_EQ(read(folder.file(QStringLiteral("etc/hosts"))).toUtf8(), kUserHosts);
        EXPECT_EQ(hashOf(QStringLiteral("/etc/hosts")), realHosts);
    }

    // The shell text pkexec runs for the administrator script, in a file of the test folder.
    QString administratorShellFile(const QString &name, const QString &shellText)
    {
        QString text;
        EXPECT_TRUE(
            ScriptQuoting::shellTextOfAdministratorScript(ScriptQuoting::administratorScript(shellText), &text));
        EXPECT_EQ(text, shellText);
        const QString path = folder.file(name);
        write(path, text);
        return path;
    }

    // The user's own lines, with a tab, trailing blanks and a comment, must come back byte for byte.
    static constexpr const char *kUserHosts =
        "127.0.0.1\tlocalhost\n::1 localhost ip6-localhost  \n# printer\n192.0.2.5 printer.lan\n";

    // Tests adjust this before making a dorver; paths changed later are not meant to reach one
    // that exists already.
    SystemLayout linuxLayout;
};

TEST_F(LinuxWebsiteRulesTest, TheHelperBlocksAndRestoresAWebsiteInsideASandbox)
{
    const auto dorver = prepareBlockedSite();
    write(folder.file(QStringLiteral("dorv-helper")), dorver->helperScriptText());
    // The relative names work because the sandbox script has already changed into the test folder,
    // where the helper text and the two inputs were written.
    expectBlockedAndRestored(QStringLiteral("bash ./dorv-helper apply hosts.in anchor.in"),
                             QStringLiteral("bash ./dorv-helper remove"));
}

// The administrator scripts that stand in for the helper when sudo refuses it, run as pkexec
// would run them.
TEST_F(LinuxWebsiteRulesTest, TheDirectScriptsBlockAndRestoreAWebsiteInsideASandbox)
{
    const auto dorver = prepareBlockedSite();
    // The input paths are fixed inside the generated text, so they are given in full here. The
    // removal needs no inputs, since it only takes rules away.
    const QString apply = administratorShellFile(
        QStringLiteral("direct-apply.sh"), dorver->directApplyShellText(folder.file(QStringLiteral("hosts.in")),
                                                                        folder.file(QStringLiteral("anchor.in"))));
    const QString remove =
        administratorShellFile(QStringLiteral("direct-remove.sh"), dorver->directRemovalShellText(QString()));
    expectBlockedAndRestored(QStringLiteral("/bin/sh ") + apply, QStringLiteral("/bin/sh ") + remove);
}

// The resolver's cache is flushed after apply and remove, but only while systemd-resolved runs
// (its runtime folder exists).
TEST_F(LinuxWebsiteRulesTest, TheHelperFlushesTheResolverCacheOnlyWhereSystemdResolvedRuns)
{
    const QString log = folder.file(QStringLiteral("resolvectl.log"));
    const QString tool = folder.file(QStringLiteral("resolvectl"));
    // A small script takes the place of resolvectl and appends its arguments to the log, one line
    // per call. It lies outside /etc, so the sandbox's mount does not hide it and the log can be
    // read afterwards.
    write(tool, QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\n").arg(log));
    QFile::setPermissions(tool, QFile::permissions(tool) | QFileDevice::ExeOwner);
    linuxLayout.resolvectl = tool;
    for (const bool resolvedRuns : {false, true}) {
        SCOPED_TRACE(resolvedRuns ? "systemd-resolved runs" : "no systemd-resolved");
        // The log of the previous round must go, because the checks treat a missing log as proof
        // that the tool was not called.
        QFile::remove(log);
        linuxLayout.resolvedRuntimeFolder =
            folder.file(resolvedRuns ? QStringLiteral("run/resolve") : QStringLiteral("run/absent"));
        if (resolvedRuns)
            QDir().mkpath(linuxLayout.resolvedRuntimeFolder);
        // Made again in each round, after the runtime folder was chosen, since the helper text is
        // generated from the layout.
        const auto dorver = prepareBlockedSite();
        write(folder.file(QStringLiteral("dorv-helper")), dorver->helperScriptText());
        QString refusal;
        const std::optional<QString> output =
            inSandbox(sandboxStart() + QStringLiteral("bash ./dorv-helper apply hosts.in anchor.in; "
                                                      "echo \"apply status $?\"\n"
                                                      "bash ./dorv-helper remove; echo \"remove status $?\"\n"
                                                      "kill $listener\n"),
                      &refusal);
        if (!output)
            GTEST_SKIP() << "the kernel refuses a private mount and network namespace: " << refusal.toStdString();
        EXPECT_TRUE(output->contains(QLatin1String("apply status 0"))) << output->toStdString();
        EXPECT_TRUE(output->contains(QLatin1String("remove status 0"))) << output->toStdString();
        // With systemd-resolved, the log holds two lines, one from the apply and one from the
        // remove. Without it, no log may exist or it must be empty.
        EXPECT_EQ(QFileInfo::exists(log) ? read(log) : QString(),
                  resolvedRuns ? QStringLiteral("flush-caches\nflush-caches\n") : QString());
    }
}

// Two accounts' sessions apply, overlap and remove their rules in every order; neither lifts
// the other's block. Account 61001 blocks blocked.test (10.77.0.1); account 61002 blocks it too,
// and other.test (10.77.0.2).
TEST_F(LinuxWebsiteRulesTest, TwoAccountsRulesNeverLiftEachOthersBlockInAnyOrder)
{
    // The script gives folders to accounts 61001 and 61002, which a sandbox that maps just one
    // account cannot do.
    if (::getuid() != 0)
        GTEST_SKIP() << "two accounts in the sandbox need the administrator";
    const auto dorver = prepareBlockedSite();
    // Added before the second rule set is built, so that other.test has an address to block. The
    // first rule set covers blocked.test alone, which makes other.test the sign that only the
    // second account's rules are at work.
    resolver.setLines(QStringLiteral("other.test"), AddressResolver::Family::IPv4, {QStringLiteral("10.77.0.2")});
    const WebsiteDorver::Rules first = dorver->buildRules({QStringLiteral("blocked.test")});
    const WebsiteDorver::Rules second =
        dorver->buildRules({QStringLiteral("blocked.test"), QStringLiteral("other.test")});
    write(folder.file(QStringLiteral("hosts-61001.in")), first.hostsSection + QLatin1Char('\n'));
    write(folder.file(QStringLiteral("anchor-61001.in")), first.anchorRules);
    write(folder.file(QStringLiteral("hosts-61002.in")), second.hostsSection + QLatin1Char('\n'));
    write(folder.file(QStringLiteral("anchor-61002.in")), second.anchorRules);
    write(folder.file(QStringLiteral("dorv-helper")), dorver->helperScriptText());
    write(folder.file(QStringLiteral("listen2.py")),
          QStringLiteral("import socket, sys\n"
                         "s = socket.socket()\n"
                         "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                         "s.bind(('10.77.0.2', 443))\n"
                         "s.listen(16)\n"
                         "open(sys.argv[1], 'w').close()\n"
                         "while True:\n"
                         "    c, _ = s.accept()\n"
                         "    c.close()\n"));

    // Each order of the four steps in which an account applies before it removes.
    const QStringList orders{
        QStringLiteral("+1 -1 +2 -2"), QStringLiteral("+1 +2 -1 -2"), QStringLiteral("+1 +2 -2 -1"),
        QStringLiteral("+2 +1 -1 -2"), QStringLiteral("+2 +1 -2 -1"), QStringLiteral("+2 -2 +1 -1"),
    };
    // The full expected output is worked out beforehand from which accounts have rules in place.
    // For "+1 +2 -1 -2", after -1 the second account is still active, so both sites stay refused;
    // after -2 neither is active and both answer "ok".
    QString expected;
    for (const QString &order : orders) {
        // Indexed by the digit in the step, 1 or 2, so slot 0 stays unused.
        bool active[3] = {false, false, false};
        for (const QString &step : order.split(QLatin1Char(' '))) {
            active[step.mid(1).toInt()] = step.startsWith(QLatin1Char('+'));
            const bool firstBlocked = active[1] || active[2];
            expected += QStringLiteral("%1 %2 status 0\n").arg(order, step);
            // The blank after "ok" belongs there: the probe prints the state, a blank and the
            // resolved address, and the address is empty when the site is open.
            expected += QStringLiteral("blocked.test %1\n").arg(firstBlocked ? "refused 0.0.0.0" : "ok ");
            expected += QStringLiteral("other.test %1\n").arg(active[2] ? "refused 0.0.0.0" : "ok ");
        }
    }

    // The raw string needs its own delimiter because the shell text contains a closing bracket
    // followed by a quote, which would end a plain one. Orders travel with commas in place of
    // blanks ("+1,-1,+2,-2"), so the outer loop takes each as one word, and the blanks are put
    // back for the inner loop and the output. SUDO_UID, which sudo normally sets, tells the helper
    // whose rules it is handling. The six orders share one sandbox, so leftovers of one would show
    // up in the next.
    const QString script = sandboxStart() + QStringLiteral(R"SH(ip addr add 10.77.0.2/32 dev lo
/usr/bin/python3 listen2.py ready2 &
listener2=$!
for _ in $(seq 1 600); do [ -e ready ] && [ -e ready2 ] && break; sleep 0.1; done
for account in 61001 61002; do
    mkdir -p "in-$account"
    cp "hosts-$account.in" "in-$account/hosts.in"
    cp "anchor-$account.in" "in-$account/anchor.in"
    chown -R "$account:$account" "in-$account"
    chmod 700 "in-$account"
done
probe() {
    local state
    if timeout 20 bash -c "exec 3<>/dev/tcp/$2/443" 2>/dev/null; then state=ok; else state=refused; fi
    echo "$1 $state $(getent ahostsv4 "$1" | head -n 1 | cut -d ' ' -f 1)"
}
for order in %1; do
    for step in ${order//,/ }; do
        account=$((61000 + ${step:1}))
        if [ "${step:0:1}" = + ]; then
            SUDO_UID=$account bash ./dorv-helper apply "in-$account/hosts.in" "in-$account/anchor.in" > /dev/null
        else
            SUDO_UID=$account bash ./dorv-helper remove > /dev/null
        fi
        echo "${order//,/ } $step status $?"
        probe blocked.test 10.77.0.1
        probe other.test 10.77.0.2
    done
done
echo "tables [$(nft list tables)]"
kill $listener $listener2
)SH")
                                 .arg(QStringList(orders).replaceInStrings(QStringLiteral(" "), QStringLiteral(","))
                                          .join(QLatin1Char(' ')));
    const QByteArray realHosts = hashOf(QStringLiteral("/etc/hosts"));
    QString refusal;
    const std::optional<QString> output = inSandbox(script, &refusal);
    if (!output)
        GTEST_SKIP() << "the kernel refuses a private mount and network namespace: " << refusal.toStdString();
    // The whole output is compared, so order, exit statuses and stray error messages all count.
    // The last line checks that no nftables table outlives the final removal.
    EXPECT_EQ(*output, expected + QStringLiteral("tables []\n"));
    EXPECT_EQ(read(folder.file(QStringLiteral("etc/hosts"))).toUtf8(), kUserHosts);
    EXPECT_EQ(hashOf(QStringLiteral("/etc/hosts")), realHosts);
}

// The sudoers entry names the helper by path, so a folder on that path that others can write
// (Debian's optional root:staff mode) would let them put any program in its place.
TEST_F(LinuxWebsiteRulesTest, TheHelperIsNotInstalledWhereOthersCanWriteItsFolder)
{
    linuxLayout.sudoersFile = root + QStringLiteral("/etc/sudoers.d/dorv-helper");
    const auto dorver = makeLinuxDorver();
    const QByteArray text = dorver->helperScriptText().toUtf8();
    const QString staged = folder.file(QStringLiteral("helper-text"));
    write(staged, QString::fromUtf8(text));
    const QString install =
        administratorShellFile(QStringLiteral("install.sh"), dorver->installationShellText(staged, text));
    const QString bin = linuxLayout.helperDirectory();
    const QString local = QFileInfo(bin).path();
    // Mode 02775 is group-writable with the set-group-ID bit, and 0777 is writable by everyone.
    // The folder above counts too: whoever can write it could rename the helper's folder and put
    // another in its place.
    const struct {
        const char *name;
        QString path;
        mode_t mode;
    } cases[] = {
        {"its folder in the staff group's mode", bin, 02775},
        {"its folder writable by all", bin, 0777},
        {"the folder above it in the staff group's mode", local, 02775},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(QDir().mkpath(bin));
        // Both folders return to 0755 before one of them is loosened, so a case tests a single bad
        // mode. The modes are set with chmod because those mkpath gives depend on the process's
        // umask.
        for (const QString &path : {local, bin})
            ::chmod(QFile::encodeName(path).constData(), 0755);
        ::chmod(QFile::encodeName(c.path).constData(), c.mode);
        int status = 0;
        QString output;
        runBash({install}, &status, &output);
        // The refusal has to come before anything is put in place: status 1, the message, and
        // neither the helper nor the sudoers entry on disk.
        EXPECT_EQ(status, 1) << c.name;
        EXPECT_TRUE(output.contains(QStringLiteral("can be written by others than the administrator; the helper is "
                                                   "not installed.")))
            << c.name << ": " << output.toStdString();
        EXPECT_FALSE(QFileInfo::exists(linuxLayout.helperScript)) << c.name;
        EXPECT_FALSE(QFileInfo::exists(linuxLayout.sudoersFile)) << c.name;
    }
    for (const QString &path : {local, bin})
        ::chmod(QFile::encodeName(path).constData(), 0755);
}

// The installation's edit of the sudoers entry holds the lock of every root-side edit of a shared
// file: it waits for another edit that holds it.
TEST_F(LinuxWebsiteRulesTest, TheInstallationWaitsForAnotherEditOfTheSharedFiles)
{
    linuxLayout.sudoersFile = root + QStringLiteral("/etc/sudoers.d/dorv-helper");
    linuxLayout.administratorUser = layout.administratorUser;
    linuxLayout.administratorGroup = layout.administratorGroup;
    linuxLayout.administratorUid = layout.administratorUid;
    // The installation runs directly on the test tree here, so the folders it works in are created
    // first.
    for (const QString &path : {linuxLayout.helperDirectory(), linuxLayout.sudoersDirectory(),
                                linuxLayout.pfAnchorDirectory()})
        ASSERT_TRUE(QDir().mkpath(path));
    const auto dorver = makeLinuxDorver();
    const QByteArray text = dorver->helperScriptText().toUtf8();
    const QString staged = folder.file(QStringLiteral("helper-text"));
    write(staged, QString::fromUtf8(text));
    const QString install =
        administratorShellFile(QStringLiteral("install.sh"), dorver->installationShellText(staged, text));
    const QString held = folder.file(QStringLiteral("held"));
    const QString released = folder.file(QStringLiteral("released"));
    int status = -1;
    QString output;
    // In the outer script $1 is the lock, $2 the "held" file, $3 the "released" file and $4 the
    // installer; the word "wait" merely fills $0. The background command takes the lock, creates
    // "held", sleeps a second and creates "released" before letting go. The installer starts only
    // once "held" exists, so the lock is surely taken by then. If "released" exists when the
    // installer returns, it did wait.
    runBash({QStringLiteral("-c"),
             QStringLiteral("flock \"$1\" sh -c 'touch \"$0\"; sleep 1; touch \"$1\"' \"$2\" \"$3\" &\n"
                            "while [ ! -e \"$2\" ]; do sleep 0.05; done\n"
                            "bash \"$4\"; echo \"installed $?\"\n"
                            "[ -e \"$3\" ] && echo 'after the other edit'\n"
                            "wait"),
             QStringLiteral("wait"), linuxLayout.sharedFilesLock(), held, released, install},
            &status, &output);
    EXPECT_TRUE(output.contains(QStringLiteral("installed 0"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("after the other edit"))) << output.toStdString();
    EXPECT_TRUE(QFileInfo::exists(linuxLayout.sudoersFile));
}

TEST_F(LinuxWebsiteRulesTest, TheLinuxHelperKeepsTheInputChecksAndTheSudoersEntryNamesTheSudoGroup)
{
    const auto dorver = makeLinuxDorver();
    const QString text = dorver->helperScriptText();
    // These functions check the input and replace the files, so their presence shows that the
    // Linux text keeps those parts of the helper.
    for (const char *shared : {"read_hosts_input() {", "read_anchor_input() {", "replace_file() {", "refuse() {"})
        EXPECT_TRUE(text.contains(QLatin1String(shared))) << shared;
    EXPECT_FALSE(text.contains(QLatin1String("pfctl")));
    // The ruleset is loaded once, before the hosts file is renamed: the load fails whole.
    EXPECT_TRUE(text.contains(QLatin1String("nft -f \"$WORK/ruleset\" || fail")));
    // With one load that either succeeds whole or changes nothing, a separate check-only run of
    // nft is not wanted in the text.
    EXPECT_FALSE(text.contains(QLatin1String("nft -c")));
    EXPECT_TRUE(dorver->sudoersLine().startsWith(QLatin1String("%sudo ALL=(root) NOPASSWD: ")));

    // A refused input changes nothing: no table and the hosts file as it was.
    const QString helper = folder.file(QStringLiteral("dorv-helper"));
    write(helper, text);
    // The semicolon makes the host name invalid while the marker lines around it are well formed,
    // so the refusal comes from the name itself. The helper runs outside a sandbox here, which is
    // acceptable because this layout keeps its files under the test root.
    write(folder.file(QStringLiteral("hosts.in")),
          QStringLiteral("# BEGIN DORV DORV\n0.0.0.0\tbad;name\n# END DORV DORV\n"));
    write(folder.file(QStringLiteral("anchor.in")), QString());
    int status = 0;
    QString output;
    runBash({helper, QStringLiteral("apply"), folder.file(QStringLiteral("hosts.in")),
             folder.file(QStringLiteral("anchor.in"))},
            &status, &output);
    // Status 3 marks refused input, and the ruleset file must not have been created by then.
    EXPECT_EQ(status, 3) << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(linuxLayout.pfAnchorFile));
}

TEST_F(LinuxWebsiteRulesTest, TheDirectScriptsRunTheHelpersTextFromAQuotedHereDocument)
{
    const auto dorver = makeLinuxDorver();
    const QString helper = dorver->helperScriptText();
    // The text ends without a newline, so the direct script has to add one. Otherwise the closing
    // DORV_HELPER would not stand on a line of its own and the here document would not end there.
    ASSERT_TRUE(helper.endsWith(QLatin1String("\nesac")));
    // The paths hold characters the shell would act on. Inside single quotes $HOME and `id` stay
    // as written, and a quote is closed, escaped and reopened, so it's becomes 'it'\''s'. The
    // quotes around DORV_HELPER likewise keep the shell from expanding anything in the helper's
    // text.
    const struct {
        QString text;
        QString command;
    } cases[] = {
        {dorver->directApplyShellText(QStringLiteral("/tmp/it's here/dorv_hosts_A"),
                                      QStringLiteral("/tmp/$HOME `id`/dorv_pf_B")),
         QStringLiteral("/bin/bash -s -- 'apply' '/tmp/it'\\''s here/dorv_hosts_A' '/tmp/$HOME `id`/dorv_pf_B' "
                        "<<'DORV_HELPER'")},
        {dorver->directRemovalShellText(QString()), QStringLiteral("/bin/bash -s -- 'remove' <<'DORV_HELPER'")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.text, QStringLiteral("\n    # Run the helper's text as the administrator\n    ") + c.command +
                              QLatin1Char('\n') + helper + QStringLiteral("\nDORV_HELPER\n"))
            << c.text.toStdString();
        EXPECT_FALSE(c.text.contains(QLatin1String("pfctl")));
    }
}

namespace {

// Accepts every administrator script without running it, keeping the inputs an apply names.
class InputsKeepingAdministrator final : public AdministratorScriptRunner {
public:
    // The input files are read during the call, because the caller deletes their folder once the
    // script has finished. Removals and installations do not match the pattern, so just their text
    // is kept. The default outcome carries no error and so counts as success.
    AdministratorScriptOutcome run(const QString &source) override
    {
        QString text;
        EXPECT_TRUE(ScriptQuoting::shellTextOfAdministratorScript(source, &text));
        texts.push_back(text);
        // Captures the two quoted paths after 'apply'. A path containing a single quote would be
        // written in escaped form and would not match.
        static const QRegularExpression apply(QStringLiteral("-- 'apply' '([^']+)' '([^']+)' <<"));
        if (const auto match = apply.match(text); match.hasMatch()) {
            for (int i = 1; i <= 2; ++i) {
                QFile file(match.captured(i));
                // An unreadable file is recorded as empty text, so the lists keep one entry per
                // input and a failure shows up in the comparison.
                inputs << (file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString());
                inputModes.push_back(modeOf(match.captured(i)));
                inputFolders << QFileInfo(match.captured(i)).path();
                folderModes.push_back(modeOf(inputFolders.last()));
            }
        }
        return {};
    }

    // Records the arguments and then goes through run(), so a request also adds its text and
    // inputs to the same lists.
    AdministratorScriptOutcome runRequest(const AdministratorRequest &request) override
    {
        requests.push_back(request.arguments);
        return run(request.source);
    }

    static mode_t modeOf(const QString &path)
    {
        struct stat info {};
        // lstat looks at the path itself, so a symbolic link would be reported with its own mode
        // and not its target's. The mask keeps the permission and special bits; a missing path
        // gives 0.
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? mode_t(info.st_mode & 07777) : 0;
    }

    std::vector<QString> texts;
    std::vector<QStringList> requests;
    QStringList inputs;
    std::vector<mode_t> inputModes;
    QStringList inputFolders;
    // Filled once per input, not once per folder, so an apply adds two entries even though both
    // inputs share a folder.
    std::vector<mode_t> folderModes;
};

} // namespace

TEST_F(LinuxWebsiteRulesTest, TheDirectPathHandsTheHelpersTextItsInputsAndLeavesNoPartBehind)
{
    resolver.setLines(QStringLiteral("blocked.test"), AddressResolver::Family::IPv4, {QStringLiteral("10.77.0.1")});
    // Declared before the dorver, which holds a pointer to it, so that it is destroyed after this
    // test's reference to the dorver.
    InputsKeepingAdministrator keeping;
    WebsiteDorverServices s = services();
    s.layout = linuxLayout;
    s.administratorScripts = &keeping;
    const auto dorver = WebsiteDorver::create(s);
    const WebsiteDorver::Rules rules = dorver->buildRules({QStringLiteral("blocked.test")});

    RecordedResult applied;
    dorver->applyDirect({QStringLiteral("blocked.test")}, applied.completion());
    settle();
    EXPECT_EQ(applied.value, std::optional<bool>(true));
    ASSERT_EQ(keeping.texts.size(), 1u);
    EXPECT_EQ(keeping.inputs, (QStringList{rules.hostsSection + QLatin1Char('\n'), rules.anchorRules}));
    // Other accounts cannot read the block list: the inputs are private, in a private folder.
    EXPECT_EQ(keeping.inputModes, (std::vector<mode_t>{0600, 0600}));
    ASSERT_EQ(keeping.inputFolders.size(), 2);
    EXPECT_EQ(keeping.inputFolders[0], keeping.inputFolders[1]);
    EXPECT_NE(QDir(keeping.inputFolders[0]).canonicalPath(), QDir(linuxLayout.userTemporaryFolder).canonicalPath());
    EXPECT_EQ(keeping.folderModes, (std::vector<mode_t>{0700, 0700}));

    RecordedResult removed;
    dorver->removeDirect(removed.completion());
    settle();
    EXPECT_EQ(removed.value, std::optional<bool>(true));
    ASSERT_EQ(keeping.texts.size(), 2u);
    EXPECT_EQ(keeping.texts[1], dorver->directRemovalShellText(QString()));
    // Hidden entries are listed as well, so a leftover whose name starts with a dot would also
    // fail the check.
    EXPECT_EQ(QDir(linuxLayout.userTemporaryFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());

    // The administrator shell gets each as a request of its own: the helper's SHA-256 for an
    // installation, the inputs for an apply.
    RecordedResult installed;
    dorver->installHelper(installed.completion());
    settle();
    EXPECT_EQ(installed.value, std::optional<bool>(true));
    // The digest is taken over the UTF-8 bytes of the helper text and written as 64 lowercase hex
    // digits, the form the install request must carry.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(dorver->helperScriptText().toUtf8(), QCryptographicHash::Sha256).toHex());
    ASSERT_EQ(keeping.requests.size(), 3u);
    // The request names the same two files that the shell text names, in the order hosts first and
    // rules second.
    EXPECT_EQ(keeping.requests[0], (QStringList{QStringLiteral("apply"), keeping.inputFolders[0] + QStringLiteral("/dorv_hosts"),
                                                keeping.inputFolders[0] + QStringLiteral("/dorv_pf")}));
    EXPECT_EQ(keeping.requests[1], QStringList{QStringLiteral("remove")});
    EXPECT_EQ(keeping.requests[2], (QStringList{QStringLiteral("install"), digest}));
    EXPECT_EQ(QDir(linuxLayout.userTemporaryFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
}

namespace {

// A sandbox that lasts across commands: a shell in its own mount and network namespaces, set
// up as above, entered with nsenter and ended by closing its input.
class HeldSandbox {
public:
    // Closing the input ends the cat the shell is waiting on, so the shell leaves normally and its
    // exit trap can still run. Killing it is the fallback after a minute. Nothing is done if it
    // never started or has already ended.
    ~HeldSandbox()
    {
        if (m_holder.state() == QProcess::NotRunning)
            return;
        m_holder.closeWriteChannel();
        if (!m_holder.waitForFinished(60000)) {
            m_holder.kill();
            m_holder.waitForFinished(60000);
        }
    }

    // Starts the shell and runs the set-up script in it; false with the reason when the kernel
    // refuses the namespaces or the set-up fails.
    bool start(const QString &setup, QString *refusal)
    {
        // Without --fork, unshare turns into the shell itself, so the process id used for nsenter
        // is the shell's own, and the destructor's kill reaches it directly.
        QStringList arguments{QStringLiteral("--mount"), QStringLiteral("--net")};
        m_enter = QStringLiteral("nsenter -t %1 -m -n");
        if (::getuid() != 0) {
            arguments.prepend(QStringLiteral("--map-root-user"));
            // The mount and network namespaces belong to the new user namespace, so an ordinary
            // account has to enter that one too to have root's rights in them.
            m_enter += QStringLiteral(" -U");
        }
        m_holder.setProcessChannelMode(QProcess::MergedChannels);
        // The marker is printed only if the set-up runs to its end; a set-up that exits early
        // closes the process without it. The cat then blocks on the input and keeps the namespaces
        // alive.
        m_holder.start(QStringLiteral("unshare"),
                       arguments + QStringList{QStringLiteral("/bin/bash"), QStringLiteral("-c"),
                                               setup + QStringLiteral("\necho sandbox-ready\ncat > /dev/null\n")});
        QByteArray output;
        // Output is collected across reads because the marker may arrive in pieces. A wait that
        // times out while the shell still runs simply goes round again; the start fails only once
        // the process has ended.
        while (!output.contains("sandbox-ready\n")) {
            if (!m_holder.waitForReadyRead(120000) && m_holder.state() == QProcess::NotRunning) {
                *refusal = QString::fromUtf8(output + m_holder.readAll()).trimmed();
                return false;
            }
            output += m_holder.readAll();
        }
        // The process id is known only now, so enter() gives a usable command only after a
        // successful start.
        m_enter = m_enter.arg(m_holder.processId());
        return true;
    }

    // The command that runs the rest of a command line inside the sandbox, as its root.
    QString enter() const { return m_enter; }

    // The script is passed as $0 of an outer shell, which splits the nsenter command into words
    // but hands the script on as one argument. It can therefore contain quotes and newlines
    // without further escaping.
    QString run(const QString &script) const
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), m_enter + QStringLiteral(" /bin/bash -c \"$0\""), script});
        EXPECT_TRUE(process.waitForFinished(240000));
        return QString::fromUtf8(process.readAll());
    }

private:
    QProcess m_holder;
    QString m_enter;
};

} // namespace

// The program's own path on the real-system choice: the helper installed through the
// administrator prompt and run through sudo, or the administrator scripts in its place, each
// entering the sandbox where the real tools would act on the machine.
class LinuxWebsiteRulesHeldSandboxTest : public LinuxWebsiteRulesTest {
protected:
    void SetUp() override
    {
        LinuxWebsiteRulesTest::SetUp();
        // A fatal failure in the base set-up returns only from that function, so it has to be
        // checked here before its results are used.
        if (HasFatalFailure())
            return;
        realHosts = hashOf(QStringLiteral("/etc/hosts"));
        // Called for what it leaves behind, not for the dorver it returns: the resolver's answers,
        // the fixture files and the layout's /etc/hosts path, which makeSandboxDorver() uses
        // later.
        prepareBlockedSite();
        // The trap stops the listener when the holding shell ends. Waiting for "ready" inside the
        // set-up means that a started sandbox already accepts connections.
        const QString setup = sandboxStart() + QStringLiteral(R"(trap 'kill $listener' EXIT
for _ in $(seq 1 600); do [ -e ready ] && break; sleep 0.1; done
)");
        QString refusal;
        if (!sandbox.start(setup, &refusal))
            GTEST_SKIP() << "the kernel refuses a private mount and network namespace: " << refusal.toStdString();

        const QString shell = folder.file(QStringLiteral("sandbox-shell"));
        // Runs /bin/sh inside the sandbox with the arguments it receives, so scripts approved at
        // the administrator prompt act there and not on the machine.
        write(shell, QStringLiteral("#!/bin/sh\nexec %1 /bin/sh \"$@\"\n").arg(sandbox.enter()));
        const QString sudo = folder.file(QStringLiteral("sandbox-sudo"));
        // Drops a leading -n, which is an option of sudo and not part of the command, and runs the
        // rest as the sandbox's root. The commands the program sends through sudo thus end up in
        // the sandbox.
        write(sudo, QStringLiteral("#!/bin/sh\n[ \"$1\" = -n ] && shift\nexec %1 \"$@\"\n").arg(sandbox.enter()));
        for (const QString &tool : {shell, sudo})
            QFile::setPermissions(tool, QFile::permissions(tool) | QFileDevice::ExeOwner);
        sandboxAdministrator = std::make_unique<SimulatedAdministratorScriptRunner>(&processes, shell);
        linuxLayout.sudo = sudo;
        linuxLayout.sudoersFile = root + QStringLiteral("/etc/sudoers.d/dorv-helper");
        // Files made by the sandbox's root belong, seen from outside, to the account running the
        // test, so that account is the administrator in this layout.
        linuxLayout.administratorUid = ::getuid();
    }

    // Runs after skipped tests too, so the machine's hosts file is checked even when the sandbox
    // could not start.
    void TearDown() override
    {
        LinuxWebsiteRulesTest::TearDown();
        EXPECT_EQ(hashOf(QStringLiteral("/etc/hosts")), realHosts);
    }

    // Unlike makeLinuxDorver(), this also replaces the administrator's runner, so both the prompt
    // and sudo lead into the sandbox. The runner stays owned by the fixture.
    std::shared_ptr<WebsiteDorver> makeSandboxDorver()
    {
        WebsiteDorverServices s = services();
        s.layout = linuxLayout;
        s.administratorScripts = sandboxAdministrator.get();
        return WebsiteDorver::create(s);
    }

    // Returns three lines for the connection, the name and the tables. They are trimmed so that
    // they can be compared directly with blocked() or open() for the same name.
    QString probe(const QString &name) const
    {
        return sandbox
            .run(QStringLiteral(R"(
if timeout 20 bash -c 'exec 3<>/dev/tcp/10.77.0.1/443' 2>/dev/null; then echo "%1 connect ok"; else echo "%1 connect refused"; fi
echo "%1 resolve [$(getent ahostsv4 blocked.test | head -n 1 | cut -d ' ' -f 1)]"
echo "%1 tables [$(nft list tables)]"
)")
                     .arg(name))
            .trimmed();
    }

    static QString blocked(const QString &name)
    {
        // arg() replaces all three occurrences of %1, so the name starts each line just as the
        // probe prints it. The two texts must change together.
        return QStringLiteral("%1 connect refused\n%1 resolve [0.0.0.0]\n%1 tables [table inet dorv_0]").arg(name);
    }

    static QString open(const QString &name)
    {
        return QStringLiteral("%1 connect ok\n%1 resolve []\n%1 tables []").arg(name);
    }

    QByteArray realHosts;
    HeldSandbox sandbox;
    std::unique_ptr<SimulatedAdministratorScriptRunner> sandboxAdministrator;
};

TEST_F(LinuxWebsiteRulesHeldSandboxTest, ASessionsWebsitesStopResolvingAndTheStopRestoresThem)
{
    using namespace enginetest;
    // The helper goes in as the program installs it, through the administrator prompt.
    const auto installer = makeSandboxDorver();
    const QByteArray text = installer->helperScriptText().toUtf8();
    const QString temporary = linuxLayout.userTemporaryFolder + QStringLiteral("/dorv-helper-fixture");
    write(temporary, QString::fromUtf8(text));
    const auto outcome = sandboxAdministrator->run(
        ScriptQuoting::administratorScript(installer->installationShellText(temporary, text)));
    ASSERT_FALSE(outcome.errorDescription.has_value()) << outcome.errorDescription->toStdString();
    // The engine's steps below are meant to run through the installed helper, so the test stops
    // here if the installation did not take.
    ASSERT_TRUE(installer->isHelperCurrent());

    MemorySessionStore store;
    // The rules' work is queued on the simulated main loop, so it is done when settle() returns
    // and the probes need no waiting of their own.
    MainLoopSerialQueue mainQueue{loop, QStringLiteral("com.jqv.dorv.websiteRules")};
    MacDorvingManager::Services s;
    s.clock = &clock;
    s.mainLoop = &loop;
    s.store = &store;
    s.appDorver = std::make_unique<SimulatedAppBlocker>(std::make_shared<AppBlockerState>());
    // Each request makes a new dorver on the same layout and runner, so none relies on state kept
    // in an earlier object; what ties them together is what the helper left in the sandbox.
    s.makeWebsiteDorver = [this] { return std::make_shared<WebsiteDorverBlocking>(makeSandboxDorver()); };
    s.websiteRulesQueue = &mainQueue;
    s.alerts = &alerts;
    s.workspace = &workspace;
    auto engine = std::make_unique<MacDorvingManager>(std::move(s));
    settle();
    // The site must be reachable first, or a refused connection during the session would prove
    // nothing.
    ASSERT_EQ(probe(QStringLiteral("before")), open(QStringLiteral("before")));

    const auto session = makeSession(clock.now(), 600, {}, {QStringLiteral("blocked.test")});
    engine->startSession(session, QStringLiteral("Focus"));
    settle();
    // The console line shows what the engine believes; the probe after it checks the actual state
    // in the sandbox.
    EXPECT_TRUE(console.contains(QStringLiteral("✅ [MacDorving] Websites dorved successfully via firewall")));
    EXPECT_EQ(probe(QStringLiteral("session")), blocked(QStringLiteral("session")));

    engine->stopSession(session.id, true);
    settle();
    EXPECT_TRUE(console.contains(QStringLiteral("✅ [MacDorving] Websites undorved successfully via firewall")));
    EXPECT_EQ(probe(QStringLiteral("stopped")), open(QStringLiteral("stopped")));
    EXPECT_EQ(read(folder.file(QStringLiteral("etc/hosts"))).toUtf8(), kUserHosts);
    // The engine goes first and the loop runs once more, so that work still queued finishes while
    // the store, the queue and the sandbox exist.
    engine.reset();
    settle();
}

TEST_F(LinuxWebsiteRulesHeldSandboxTest, TheDirectPathBlocksAndRestoresThroughTheAdministratorPrompt)
{
    // No helper is installed in this test, so the block and its removal both have to go through
    // the administrator's runner.
    const auto dorver = makeSandboxDorver();
    RecordedResult applied;
    dorver->applyDirect({QStringLiteral("blocked.test")}, applied.completion());
    settle();
    EXPECT_EQ(applied.value, std::optional<bool>(true)) << console.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(probe(QStringLiteral("applied")), blocked(QStringLiteral("applied")));

    RecordedResult removed;
    dorver->removeDirect(removed.completion());
    settle();
    EXPECT_EQ(removed.value, std::optional<bool>(true));
    EXPECT_EQ(probe(QStringLiteral("removed")), open(QStringLiteral("removed")));
    EXPECT_EQ(read(folder.file(QStringLiteral("etc/hosts"))).toUtf8(), kUserHosts);
    // The input files written for the apply must be gone from the temporary folder once both
    // operations are over.
    EXPECT_EQ(filesIn(linuxLayout.userTemporaryFolder), QStringList());
}
