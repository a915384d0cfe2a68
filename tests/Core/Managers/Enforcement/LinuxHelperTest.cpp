#include "Core/Managers/Support/SimulatedMacFixture.h"

#include "Platform/System/ScriptQuoting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <sys/stat.h>
#include <unistd.h>

// The helper's Linux form run on files of the test folder, as the calling account, with a
// stand-in nft that logs its calls (and, when told, edits the hosts file while the helper
// loads its ruleset). Nothing outside the test folder is touched.
class LinuxHelperFilesTest : public SimulatedMacTest {
protected:
    void SetUp() override
    {
        SimulatedMacTest::SetUp();
        // An ASSERT that fails in the base set-up only returns from that function, so the failure
        // has to be checked here before its results are used.
        if (HasFatalFailure())
            return;
        linux = SystemLayout::linuxSystem();
        linux.hostsFile = root + QStringLiteral("/etc/hosts");
        linux.pfAnchorFile = root + QStringLiteral("/etc/dorv/dorv.nft");
        // Both names lead to one file, which the tests below treat as the old single ruleset; the
        // current ruleset is a separate file with the account's number in its name.
        linux.pfConfFile = linux.pfAnchorFile;
        linux.helperScript = root + QStringLiteral("/usr/local/bin/dorv-helper");
        linux.helperTemporaryFolder = root + QStringLiteral("/tmp");
        // Nothing in this fixture creates this folder.
        linux.resolvedRuntimeFolder = root + QStringLiteral("/run/absent");
        linux.userTemporaryFolder = layout.userTemporaryFolder;
        linux.nft = root + QStringLiteral("/tools/linux-nft");
        nftLog = root + QStringLiteral("/nft.log");
        editsLeft = root + QStringLiteral("/nft-edits");
        loadFails = root + QStringLiteral("/nft-fails");
        loadKills = root + QStringLiteral("/nft-kills");
        tableLoaded = root + QStringLiteral("/nft-table-loaded");
        // On each load of a ruleset file while edits are left, the stand-in appends a line to the hosts
        // file; told to, it kills the helper that loads one. A table is listed while its file says so.
        write(linux.nft, QStringLiteral(R"(#!/bin/bash
echo "nft $*" >> '%1'
[ "$1" = list ] && { [ -e '%5' ]; exit; }
[ "$1" = -f ] && [ "$2" != - ] && [ -e '%6' ] && kill -KILL $PPID
[ "$1" = -f ] && [ "$2" = - ] && cat >> '%1'
if [ "$1" = -f ] && [ "$2" != - ] && [ -s '%2' ]; then
    left=$(cat '%2')
    if [ "$left" -gt 0 ]; then
        echo "10.9.9.$left	edit-$left.lan" >> '%3'
        echo $((left - 1)) > '%2'
    fi
fi
if [ "$1" = -f ] && [ "$2" != - ] && [ -e '%4' ]; then
    echo "nft: the ruleset was refused" >&2
    exit 1
fi
exit 0
)")
                             .arg(nftLog, editsLeft, linux.hostsFile, loadFails, tableLoaded, loadKills));
        QFile::setPermissions(linux.nft, QFile::permissions(linux.nft) | QFileDevice::ExeOwner);
        QDir().mkpath(linux.helperTemporaryFolder);
        QDir().mkpath(root + QStringLiteral("/etc/dorv"));
        // The folder is made private to the caller because the helper refuses inputs from a folder
        // that its group or others can write.
        inputs = root + QStringLiteral("/inputs");
        QDir().mkpath(inputs);
        ::chmod(QFile::encodeName(inputs).constData(), 0700);
        helperPath = root + QStringLiteral("/dorv-helper");
        // The text is fixed from here on: a test that changes the layout later affects new
        // blockers, but not this script.
        write(helperPath, dorver()->helperScriptText());
        write(linux.hostsFile, QString::fromUtf8(kLinuxUserHosts));
        // With this answer blocked.test yields a packet-filter rule as well as hosts lines,
        // without any real lookup.
        resolver.setLines(QStringLiteral("blocked.test"), AddressResolver::Family::IPv4, {QStringLiteral("203.0.113.7")});
    }

    // Builds a new blocker on each call, so a test can alter the layout first (the sudo path, for
    // example) and have the next call use it. Passing another account's number shows the same
    // files as that account would see them.
    std::shared_ptr<WebsiteDorver> dorver(uint account = uint(::getuid()))
    {
        WebsiteDorverServices s = services();
        s.layout = linux;
        s.accountUid = account;
        return WebsiteDorver::create(s);
    }

    // The two file names must match the ones apply() passes to the helper.
    void writeInputs(const QString &hosts, const QString &anchor)
    {
        write(inputs + QStringLiteral("/hosts.in"), hosts);
        write(inputs + QStringLiteral("/anchor.in"), anchor);
    }

    void writeInputsFor(const QStringList &domains)
    {
        // The hosts section comes without a final newline, so one is added to make its end marker
        // a complete line.
        const auto rules = dorver()->buildRules(domains);
        writeInputs(rules.hostsSection + QLatin1Char('\n'), rules.anchorRules);
    }

    // Runs the helper with the given environment assignments (as sudo or pkexec would set them).
    int helper(const QStringList &arguments, QString *output, const QString &environment = QString())
    {
        // Starts at -1 so that a run which reports no status cannot pass for a success.
        int status = -1;
        // Bash takes the first word after the -c text as $0 and the others as $@, so the helper
        // path and its arguments arrive without another round of quoting. An assignment in front
        // of exec, such as SUDO_UID=61001, goes into the environment of the helper only. Since
        // exec replaces the outer shell, the status is the helper's own.
        runBash(QStringList{QStringLiteral("-c"), environment + QStringLiteral(" exec /bin/bash \"$0\" \"$@\""),
                            helperPath} +
                    arguments,
                &status, output);
        return status;
    }

    // The tests expect three outcomes: 0 when the rules are in place, 2 when the work failed on
    // the way, and 3 when the input was refused before anything changed.
    int apply(QString *output, const QString &environment = QString())
    {
        return helper({QStringLiteral("apply"), inputs + QStringLiteral("/hosts.in"),
                       inputs + QStringLiteral("/anchor.in")},
                      output, environment);
    }

    static QString section(uint account, const QString &name)
    {
        return QStringLiteral("# BEGIN DORV DORV uid=%1\n0.0.0.0\t%2\n0.0.0.0\t%2.\n0.0.0.0\twww.%2\n0.0.0.0\twww.%2.\n"
                              "::\t%2\n::\t%2.\n::\twww.%2\n::\twww.%2.\n# END DORV DORV uid=%1\n")
            .arg(account)
            .arg(name);
    }

    // Ends in a newline, so that a section can be appended directly when the expected file is put
    // together. It mixes a tab and a space as separators, and both must survive an edit unchanged.
    static constexpr const char *kLinuxUserHosts = "127.0.0.1\tlocalhost\n192.0.2.5 printer.lan\n";

    SystemLayout linux;
    // read() gives "<missing>" for a file that is not there, which the refusal tests use to show
    // that nft was never called.
    QString nftLog;
    // Holds a number, unlike the three flags below, which count by merely existing and are written
    // empty.
    QString editsLeft;
    QString loadFails;
    QString loadKills;
    QString tableLoaded;
    QString inputs;
    QString helperPath;
};

// The neighbouring number stands for a second account on the same machine. Its section must come
// through both apply and remove untouched, while the section and table without a number are
// cleared by the first apply.
TEST_F(LinuxHelperFilesTest, EachAccountReplacesOnlyItsOwnSectionAndTableAndTheOldFormGoes)
{
    const uint me = uint(::getuid());
    const uint other = me + 1;
    const QString othersSection = section(other, QStringLiteral("theirs.test"));
    const QString oldForm = QStringLiteral("# BEGIN DORV DORV\n0.0.0.0\told.test\n# END DORV DORV\n");
    // The old form is placed last, so the expected file also shows that it is cut out and the new
    // section added after the other account's.
    write(linux.hostsFile, QString::fromUtf8(kLinuxUserHosts) + othersSection + oldForm);
    write(linux.pfAnchorFile, QStringLiteral("table inet dorv {\n}\n"));
    writeInputsFor({QStringLiteral("blocked.test")});

    QString output;
    ASSERT_EQ(apply(&output), 0) << output.toStdString();
    EXPECT_EQ(read(linux.hostsFile), QString::fromUtf8(kLinuxUserHosts) + othersSection +
                                         section(me, QStringLiteral("blocked.test")));
    const QString ruleset = read(root + QStringLiteral("/etc/dorv/dorv-%1.nft").arg(me));
    // Naming the table before deleting it lets the delete succeed even when no such table is
    // loaded, so the same file serves a first load and a replacement.
    EXPECT_TRUE(ruleset.startsWith(QStringLiteral("table inet dorv_%1\ndelete table inet dorv_%1\n").arg(me)))
        << ruleset.toStdString();
    EXPECT_TRUE(ruleset.contains(QStringLiteral("            203.0.113.7\n"))) << ruleset.toStdString();
    // The old file is emptied, not deleted: a deleted one would read as "<missing>".
    EXPECT_EQ(read(linux.pfAnchorFile), QString());
    const QString log = read(nftLog);
    // Only standard input is copied to the log, so finding this text there shows that the old
    // table was removed by a ruleset piped to nft.
    EXPECT_TRUE(log.contains(QStringLiteral("table inet dorv\ndelete table inet dorv\n"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("dorv_%1").arg(other))) << log.toStdString();

    // The app sees its own rules; the other account's and an emptied old form are not its.
    EXPECT_TRUE(dorver(me)->hasDorvingRules());
    // Removing takes away this account's section, ruleset file and table; the checks below confirm
    // that the other account still has its rules.
    ASSERT_EQ(helper({QStringLiteral("remove")}, &output), 0) << output.toStdString();
    EXPECT_EQ(read(linux.hostsFile), QString::fromUtf8(kLinuxUserHosts) + othersSection);
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/etc/dorv/dorv-%1.nft").arg(me)));
    EXPECT_TRUE(read(nftLog).contains(QStringLiteral("table inet dorv_%1\ndelete table inet dorv_%1\n").arg(me)));
    EXPECT_FALSE(dorver(me)->hasDorvingRules());
    EXPECT_TRUE(dorver(other)->hasDorvingRules());
    EXPECT_EQ(filesIn(linux.helperTemporaryFolder), QStringList());
}

// The ruleset is loaded once, before the hosts file is renamed: a load that fails changes
// nothing, since nft loads a file whole or not at all. Each address is listed once, however
// often and in whichever spelling the rules name it.
TEST_F(LinuxHelperFilesTest, TheRulesetIsLoadedOnceAndARefusedLoadChangesNothing)
{
    const uint me = uint(::getuid());
    const QString ownRuleset = root + QStringLiteral("/etc/dorv/dorv-%1.nft").arg(me);
    const QString hosts = QStringLiteral("# BEGIN DORV DORV\n0.0.0.0\ta.test\n# END DORV DORV\n");
    QString anchor;
    for (const char *address : {"203.0.113.7", "2001:db8::1", "2001:DB8:0:0:0:0:0:1", "2001:db8:0::1", "203.0.113.8",
                                "2001:db8:0:0:0:0:0:1", "203.0.113.7"}) {
        for (const char *rule :
             {"tcp from any to %1 port 80", "tcp from any to %1 port 443", "udp from any to %1 port 443"})
            anchor += QStringLiteral("block return out proto ") +
                      QString::fromLatin1(rule).arg(QLatin1String(address)) + QLatin1Char('\n');
    }
    writeInputs(hosts, anchor);

    write(loadFails, QString());
    QString output;
    EXPECT_EQ(apply(&output), 2) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("dorv-helper: nft refused the ruleset"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("Dorving applied")));
    EXPECT_EQ(read(linux.hostsFile), QString::fromUtf8(kLinuxUserHosts));
    // This was the account's first apply, so the ruleset file written ahead of the load has to be
    // gone again.
    EXPECT_FALSE(QFileInfo::exists(ownRuleset));

    // Both files go before the second apply: the flag so that the load succeeds, the log so that
    // the calls counted below belong to this run alone.
    QFile::remove(loadFails);
    QFile::remove(nftLog);
    ASSERT_EQ(apply(&output), 0) << output.toStdString();
    // The log mixes command lines with text copied from standard input; only the command lines
    // begin with "nft ".
    const QStringList loads = read(nftLog).split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^nft ")));
    EXPECT_EQ(loads.filter(QStringLiteral("nft -f -")).size(), 1) << loads.join(QLatin1Char('\n')).toStdString();
    // One call reads standard input, which leaves a single other call for the load by path.
    // Loading the ruleset twice would make three.
    EXPECT_EQ(loads.size(), 2) << loads.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(read(linux.hostsFile).contains(QStringLiteral("0.0.0.0\ta.test\n")));
    const QString ruleset = read(ownRuleset);
    QStringList elements;
    // Matches an address alone on a line indented by twelve spaces, with or without a comma after
    // it, so the surrounding table syntax is skipped.
    static const QRegularExpression element(QStringLiteral("^ {12}([0-9A-Fa-f:.]+),?$"),
                                            QRegularExpression::MultilineOption);
    for (auto it = element.globalMatch(ruleset); it.hasNext();)
        elements << it.next().captured(1);
    // Sorted because the test checks which addresses are listed, not their order in the file.
    elements.sort();
    EXPECT_EQ(elements, (QStringList{QStringLiteral("2001:db8::1"), QStringLiteral("203.0.113.7"),
                                     QStringLiteral("203.0.113.8")}))
        << ruleset.toStdString();
}

// The ruleset is recorded before its table is loaded: a helper killed in between leaves a file
// the launch clean-up finds, and a first apply that fails takes its table and file away again.
// The helper's status asks nft for the table itself.
TEST_F(LinuxHelperFilesTest, ALoadedTableIsAlwaysRecordedAndTheStatusAsksNftForIt)
{
    const uint me = uint(::getuid());
    const QString ownRuleset = root + QStringLiteral("/etc/dorv/dorv-%1.nft").arg(me);
    const QString removal = QStringLiteral("table inet dorv_%1\ndelete table inet dorv_%1\n").arg(me);
    writeInputsFor({QStringLiteral("blocked.test")});
    QString output;

    write(loadKills, QString());
    EXPECT_NE(apply(&output), 0) << output.toStdString();
    // Has to go before the later applies, which would otherwise be killed as well.
    QFile::remove(loadKills);
    EXPECT_TRUE(QFileInfo::exists(ownRuleset));
    EXPECT_TRUE(dorver(me)->hasDorvingRules());
    ASSERT_EQ(helper({QStringLiteral("status")}, &output), 0) << output.toStdString();
    EXPECT_EQ(output, QStringLiteral("Dorving present\n"));
    // This also clears the recorded file, which makes the next apply a first one again, the case
    // in which a failure must take the table and file away.
    ASSERT_EQ(helper({QStringLiteral("remove")}, &output), 0) << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(ownRuleset));

    QFile::remove(nftLog);
    // Fifty is more than the helper's number of attempts. If the count reached 0, the hosts file
    // would stand still and the apply would succeed.
    write(editsLeft, QStringLiteral("50"));
    EXPECT_EQ(apply(&output), 2) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("kept changing while it was being edited"))) << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(ownRuleset));
    const QString log = read(nftLog);
    // The last call must be the removal, piped to nft after the final failed attempt; otherwise a
    // table would stay loaded with no file to record it.
    EXPECT_TRUE(log.endsWith(QStringLiteral("nft -f -\n") + removal)) << log.toStdString();

    // The program asks its installed helper (through a stand-in sudo) when no file says so.
    linux.sudo = root + QStringLiteral("/tools/sudo");
    // Accepts only calls that start with -n, the option by which sudo never asks for a password,
    // then drops it and runs the rest with bash.
    write(linux.sudo, QStringLiteral("#!/bin/bash\n[ \"$1\" = -n ] || exit 1\nshift\nexec /bin/bash \"$@\"\n"));
    QFile::setPermissions(linux.sudo, QFile::permissions(linux.sudo) | QFileDevice::ExeOwner);
    linux.sudoersFile = root + QStringLiteral("/etc/sudoers.d/dorv-helper");
    write(linux.sudoersFile, QString());
    // The installed copy is the script under test, so the blocker's question and the direct status
    // call below get their answers from the same code.
    write(linux.helperScript, read(helperPath));
    QFile::setPermissions(linux.helperScript, QFile::permissions(linux.helperScript) | QFileDevice::ExeOwner);
    // By now the ruleset file is gone and the hosts file holds no section, so nft is the only
    // source left. The pass without the table must come first, because the flag stays once it is
    // written.
    for (const bool loaded : {false, true}) {
        if (loaded)
            write(tableLoaded, QString());
        ASSERT_EQ(helper({QStringLiteral("status")}, &output), 0) << output.toStdString();
        EXPECT_EQ(output, loaded ? QStringLiteral("Dorving present\n") : QStringLiteral("Dorving absent\n"));
        EXPECT_EQ(dorver(me)->hasDorvingRules(), loaded);
    }
}

namespace {

// The administrator shell's stand-in: an installation lets the stand-in sudo run the helper; any
// other request is accepted and does nothing.
class AccountInstallingAdministrator final : public AdministratorScriptRunner {
public:
    explicit AccountInstallingAdministrator(QString allowed) : m_allowed(std::move(allowed)) {}

    // Records nothing and opens nothing: an installation sent this way would leave sudo refusing
    // and the list of requests empty, and the test would fail.
    AdministratorScriptOutcome run(const QString &) override { return {}; }
    AdministratorScriptOutcome runRequest(const AdministratorRequest &request) override
    {
        // Recorded before the kind is looked at, so an unexpected request also shows up in the
        // final comparison.
        requests.push_back(request.arguments);
        // value(0) gives an empty string for an empty list, so a request without arguments is
        // simply not an installation.
        if (request.arguments.value(0) == QLatin1String("install"))
            QFile(m_allowed).open(QIODevice::WriteOnly);
        return {};
    }
    bool takesRequests() const override { return true; }

    std::vector<QStringList> requests;

private:
    QString m_allowed;
};

} // namespace

// An account outside the group the sudoers entry names is refused by sudo: its first session
// installs the helper for it (one password prompt), and every session then runs through sudo.
TEST_F(LinuxHelperFilesTest, AnAccountThatSudoRefusesIsInstalledOnceAndThenRunsThroughSudo)
{
    const QString allowed = root + QStringLiteral("/sudo-allows");
    linux.sudo = root + QStringLiteral("/tools/sudo");
    // Until the file exists it prints sudo's own complaint and fails; afterwards it drops the
    // leading option and runs the helper.
    write(linux.sudo, QStringLiteral("#!/bin/bash\n[ -e '%1' ] || { echo 'sudo: a password is required'; exit 1; }\n"
                                     "shift\nexec /bin/bash \"$@\"\n")
                          .arg(allowed));
    QFile::setPermissions(linux.sudo, QFile::permissions(linux.sudo) | QFileDevice::ExeOwner);
    // The script is already in place and executable, so the refusal by sudo is the only thing that
    // calls for an installation.
    write(linux.helperScript, read(helperPath));
    QFile::setPermissions(linux.helperScript, QFile::permissions(linux.helperScript) | QFileDevice::ExeOwner);
    AccountInstallingAdministrator administrator(allowed);
    WebsiteDorverServices s = services();
    s.layout = linux;
    // The blocker gets a plain pointer, so the administrator is declared first and outlives it.
    s.administratorScripts = &administrator;
    const auto dorver = WebsiteDorver::create(s);
    const QString stock = QString::fromUtf8(kLinuxUserHosts);

    // Both passes use the same blocker. The first meets the refusal and installs; the second must
    // get through with no further request.
    for (int session = 1; session <= 2; ++session) {
        RecordedResult applied;
        dorver->applyViaHelper({QStringLiteral("blocked.test")}, applied.completion());
        // The result arrives through the completion. If it never came, the value would stay empty
        // and the comparison below would fail.
        settle();
        EXPECT_EQ(applied.value, std::optional<bool>(true)) << session;
        EXPECT_EQ(read(linux.hostsFile), stock + section(uint(::getuid()), QStringLiteral("blocked.test"))) << session;
        RecordedResult removed;
        dorver->removeViaHelper(removed.completion());
        settle();
        EXPECT_EQ(removed.value, std::optional<bool>(true)) << session;
        EXPECT_EQ(read(linux.hostsFile), stock) << session;
    }
    // Compares the whole list, so a second installation, a request at removal or a different
    // script text would each fail here.
    EXPECT_EQ(administrator.requests,
              std::vector<QStringList>{WebsiteDorver::installArguments(dorver->helperScriptText().toUtf8())});
}

// The launch clean-up looks for this account's rules and those of the old single form only.
TEST_F(LinuxHelperFilesTest, OnlyThisAccountsRulesOrTheOldFormCountAsItsRules)
{
    const uint me = uint(::getuid());
    const QString stock = QString::fromUtf8(kLinuxUserHosts);
    // Each row fills all three places where rules may be recorded: the hosts file, the old ruleset
    // and the account's own ruleset. An empty string still leaves a file behind, so the first row
    // also shows that an empty ruleset does not count.
    const struct {
        const char *name;
        QString hosts;
        QString oldRuleset;
        QString ownRuleset;
        bool found;
    } cases[] = {
        {"nothing", stock, QString(), QString(), false},
        {"another account's section", stock + section(me + 1, QStringLiteral("a.test")), QString(), QString(), false},
        {"own section", stock + section(me, QStringLiteral("a.test")), QString(), QString(), true},
        {"old single section", stock + QStringLiteral("# BEGIN DORV DORV\n# END DORV DORV\n"), QString(), QString(),
         true},
        {"old single table", stock, QStringLiteral("table inet dorv {\n}\n"), QString(), true},
        {"own table", stock, QString(), QStringLiteral("table inet dorv_x {\n}\n"), true},
    };
    // All three files are rewritten for each row, so nothing carries over from the one before.
    for (const auto &c : cases) {
        write(linux.hostsFile, c.hosts);
        write(linux.pfAnchorFile, c.oldRuleset);
        write(root + QStringLiteral("/etc/dorv/dorv-%1.nft").arg(me), c.ownRuleset);
        EXPECT_EQ(dorver(me)->hasDorvingRules(), c.found) << c.name;
    }
}

// A hosts file edited by someone else between the helper's read and its rename: the edit is
// redone from the new text, and a file that keeps changing is left as it is.
TEST_F(LinuxHelperFilesTest, ConcurrentEditOfTheHostsFileIsKeptOrTheFileIsLeftAlone)
{
    const uint me = uint(::getuid());
    const QString stock = QString::fromUtf8(kLinuxUserHosts);
    writeInputsFor({QStringLiteral("blocked.test")});

    // The first load appends edit-1.lan and brings the count to 0, so the next attempt finds a
    // file at rest. The edit must end up ahead of the new section, which shows that the text was
    // read again.
    write(editsLeft, QStringLiteral("1"));
    QString output;
    ASSERT_EQ(apply(&output), 0) << output.toStdString();
    EXPECT_EQ(read(linux.hostsFile),
              stock + QStringLiteral("10.9.9.1\tedit-1.lan\n") + section(me, QStringLiteral("blocked.test")));

    // Back to the stock text, so that the section from the successful apply cannot be mistaken for
    // one written by the failing run.
    write(linux.hostsFile, stock);
    write(editsLeft, QStringLiteral("50"));
    EXPECT_EQ(apply(&output), 2) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("kept changing while it was being edited"))) << output.toStdString();
    const QString hosts = read(linux.hostsFile);
    EXPECT_FALSE(hosts.contains(QStringLiteral("# BEGIN DORV DORV"))) << hosts.toStdString();
    // The count is used before it is lowered, so the first line added carries 50. The lines after
    // it depend on how often the helper tries and are left unchecked.
    EXPECT_TRUE(hosts.startsWith(stock + QStringLiteral("10.9.9.50\tedit-50.lan\n"))) << hosts.toStdString();
    // The helper's working copies beside the hosts file must be cleaned up even when it gives up.
    EXPECT_EQ(filesIn(root + QStringLiteral("/etc")).filter(QStringLiteral(".dorv")), QStringList());
}

// A linked hosts file is replaced where the link points, by a rename there; the link stays.
TEST_F(LinuxHelperFilesTest, LinkedHostsFileIsReplacedAtItsTargetInOneStep)
{
    const QString target = root + QStringLiteral("/etc/real/hosts");
    QDir().mkpath(root + QStringLiteral("/etc/real"));
    write(target, QString::fromUtf8(kLinuxUserHosts));
    QFile::remove(linux.hostsFile);
    // The link is relative and resolves against the folder that holds it, so the helper has to
    // find etc/real/hosts from there.
    ASSERT_TRUE(QFile::link(QStringLiteral("real/hosts"), linux.hostsFile));
    struct stat before {};
    // stat follows links, so both calls describe the target and not the link.
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &before), 0);
    writeInputsFor({QStringLiteral("blocked.test")});

    QString output;
    ASSERT_EQ(apply(&output), 0) << output.toStdString();
    EXPECT_TRUE(QFileInfo(linux.hostsFile).isSymLink());
    EXPECT_EQ(read(target), QString::fromUtf8(kLinuxUserHosts) + section(uint(::getuid()), QStringLiteral("blocked.test")));
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &after), 0);
    // A new inode shows that another file was renamed into place; writing into the old file would
    // have kept the number, and readers could have seen half of it.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, mode_t(0644));
    // No working copy may stay beside the target either.
    EXPECT_EQ(filesIn(root + QStringLiteral("/etc/real")), QStringList{QStringLiteral("hosts")});
}

// Addresses of this machine and its links never reach the table, whatever the input says.
TEST_F(LinuxHelperFilesTest, AddressesOfThisMachineAndItsLinksAreRefused)
{
    const QString hosts = QStringLiteral("# BEGIN DORV DORV\n0.0.0.0\ta.test\n# END DORV DORV\n");
    const struct {
        const char *address;
        int status;
    } cases[] = {
        {"127.0.0.1", 3},     {"127.8.9.10", 3},       {"0.0.0.0", 3},          {"0.1.2.3", 3},
        {"169.254.1.1", 3},   {"224.0.0.251", 3},      {"239.255.255.250", 3},  {"255.255.255.255", 3},
        {"::", 3},            {"::1", 3},              {"::ffff:127.0.0.1", 3}, {"::ffff:7f00:1", 3},
        {"::127.0.0.1", 3},   {"::ffff:169.254.0.1", 3}, {"fe80::1", 3},        {"febf:ffff::1", 3},
        {"ff02::1", 3},       {"203.0.113.7", 0},      {"::ffff:203.0.113.7", 0}, {"2001:db8::1", 0},
        {"fec0::1", 0},       {"1:2:3:4:5:6:1.2.3.4", 0},
    };
    for (const auto &c : cases) {
        // Accepted rows add a section, so the stock file is put back before each row.
        write(linux.hostsFile, QString::fromUtf8(kLinuxUserHosts));
        writeInputs(hosts, QStringLiteral("block return out proto tcp from any to %1 port 443\n").arg(c.address));
        QString output;
        EXPECT_EQ(apply(&output), c.status) << c.address << ": " << output.toStdString();
        if (c.status != 0) {
            // The message repeats the address as the input spelled it, not in a normalised form.
            EXPECT_TRUE(output.contains(QStringLiteral("refused: %1 in the anchor input is an address of this machine")
                                            .arg(c.address)))
                << output.toStdString();
            EXPECT_EQ(read(linux.hostsFile), QString::fromUtf8(kLinuxUserHosts)) << c.address;
        }
    }
}

// The root helper reads only regular files of the caller's in a folder only the caller can
// write, opened without following a link; a pipe swapped in does not make it wait.
TEST_F(LinuxHelperFilesTest, InputsThatAreNotTheCallersOwnPrivateFilesAreRefused)
{
    const QString hostsIn = inputs + QStringLiteral("/hosts.in");
    // Giving a file to another account takes root, so the last two rows run only then.
    const bool administrator = ::getuid() == 0;
    const struct {
        const char *name;
        // Spoils one thing about inputs that are otherwise valid, so a refusal can be put down to
        // that alone.
        std::function<void()> prepare;
        bool needsRoot;
    } cases[] = {
        {"a pipe", [&] { QFile::remove(hostsIn); ASSERT_EQ(::mkfifo(QFile::encodeName(hostsIn).constData(), 0600), 0); },
         false},
        {"a link to the caller's file",
         [&] {
             // The link leads to a file the caller owns in the same private folder, so it is
             // refused for being a link and not for where it points.
             QFile::rename(hostsIn, hostsIn + QStringLiteral(".real"));
             ASSERT_TRUE(QFile::link(hostsIn + QStringLiteral(".real"), hostsIn));
         },
         false},
        {"a folder others can write", [&] { ::chmod(QFile::encodeName(inputs).constData(), 0777); }, false},
        {"a folder its group can write", [&] { ::chmod(QFile::encodeName(inputs).constData(), 0770); }, false},
        {"a file of another account",
         [&] { ASSERT_EQ(::chown(QFile::encodeName(hostsIn).constData(), 61001, 61001), 0); }, true},
        {"a folder of another account",
         [&] { ASSERT_EQ(::chown(QFile::encodeName(inputs).constData(), 61001, 61001), 0); }, true},
    };
    for (const auto &c : cases) {
        if (c.needsRoot && !administrator)
            continue;
        // The row before may have left a pipe, a link, open permissions or another owner, so the
        // folder is made anew.
        QDir(inputs).removeRecursively();
        QDir().mkpath(inputs);
        ::chmod(QFile::encodeName(inputs).constData(), 0700);
        // The good inputs must be written before prepare() runs, since the rows replace or change
        // them.
        writeInputsFor({QStringLiteral("blocked.test")});
        write(linux.hostsFile, QString::fromUtf8(kLinuxUserHosts));
        c.prepare();
        QString output;
        EXPECT_EQ(apply(&output), 3) << c.name << ": " << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("dorv-helper: refused: "))) << c.name;
        EXPECT_EQ(read(linux.hostsFile), QString::fromUtf8(kLinuxUserHosts)) << c.name;
        // The log is never cleared in this loop, so one nft call in any row would fail every check
        // after it.
        EXPECT_EQ(read(nftLog), QStringLiteral("<missing>")) << c.name;
    }
}

// Inputs beyond the helper's bounds (well above the largest block lists in use) are refused
// before anything changes, however cheap each line is.
TEST_F(LinuxHelperFilesTest, InputsBeyondTheBoundsAreRefusedAndChangeNothing)
{
    const QByteArray hosts = "# BEGIN DORV DORV\n0.0.0.0\tblocked.test\n# END DORV DORV\n";
    const QByteArray rule = "block return out proto tcp from any to 203.0.113.7 port 443\n";
    const struct {
        const char *name;
        QByteArray hosts;
        QByteArray anchor;
        // Zero keeps the text as written; any other value is the size the anchor file is stretched
        // to.
        qint64 anchorSize;
        const char *said;
    } cases[] = {
        {"500,001 names", "# BEGIN DORV DORV\n" + QByteArray("0.0.0.0\tblocked.test\n").repeated(500001) +
                              "# END DORV DORV\n",
         rule, 0, "refused: the hosts input holds more than 500000 names"},
        {"900,001 rules", hosts, rule.repeated(900001), 0, "refused: the anchor input holds more than 900000 rules"},
        {"900,101 lines", hosts, rule + QByteArray("\n").repeated(900100), 0,
         "refused: the anchor input holds more than 900100 lines"},
        {"150,000,001 bytes", hosts, rule, 150000001, "anchor.in is larger than 150000000 bytes"},
    };
    for (const auto &c : cases) {
        for (const auto &[file, text] : {std::pair{QStringLiteral("/hosts.in"), c.hosts},
                                         std::pair{QStringLiteral("/anchor.in"), c.anchor}}) {
            QFile input(inputs + file);
            // Truncating matters because the row before may have left a much longer file.
            ASSERT_TRUE(input.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(input.write(text), text.size());
        }
        // Stretching the file gives the size without building 150 MB of text in memory.
        if (c.anchorSize)
            ASSERT_TRUE(QFile::resize(inputs + QStringLiteral("/anchor.in"), c.anchorSize));
        QString output;
        EXPECT_EQ(apply(&output), 3) << c.name << ": " << output.toStdString();
        EXPECT_TRUE(output.contains(QString::fromUtf8(c.said))) << c.name << ": " << output.toStdString();
        EXPECT_EQ(read(linux.hostsFile), QString::fromUtf8(kLinuxUserHosts)) << c.name;
        EXPECT_EQ(read(nftLog), QStringLiteral("<missing>")) << c.name;
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/etc/dorv/dorv-%1.nft").arg(::getuid()))) << c.name;
    }
}

// The account is the one sudo or pkexec names, and it must own the inputs.
TEST_F(LinuxHelperFilesTest, TheAccountComesFromSudoOrPkexec)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs a second account's files, which only the administrator can make";
    // Either variable alone must be enough to name the account, so each gets a full round of
    // apply, refusal and remove.
    for (const QString &variable : {QStringLiteral("SUDO_UID"), QStringLiteral("PKEXEC_UID")}) {
        write(linux.hostsFile, QString::fromUtf8(kLinuxUserHosts));
        writeInputsFor({QStringLiteral("blocked.test")});
        // The folder and both files change hands together, since the helper checks the owner of
        // the folder as well as of the files. This comes after writing them, which the test does
        // as root.
        for (const QString &path : {inputs, inputs + QStringLiteral("/hosts.in"), inputs + QStringLiteral("/anchor.in")})
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 61001, 61001), 0);
        QString output;
        ASSERT_EQ(apply(&output, variable + QStringLiteral("=61001")), 0) << output.toStdString();
        EXPECT_EQ(read(linux.hostsFile),
                  QString::fromUtf8(kLinuxUserHosts) + section(61001, QStringLiteral("blocked.test")));
        // The number in the file name is the one from the variable, not that of root, which runs
        // the helper.
        EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/etc/dorv/dorv-61001.nft")));
        // The inputs are not root's own, so without the variable they are refused.
        EXPECT_EQ(apply(&output), 3) << output.toStdString();
        ASSERT_EQ(helper({QStringLiteral("remove")}, &output, variable + QStringLiteral("=61001")), 0);
        EXPECT_EQ(read(linux.hostsFile), QString::fromUtf8(kLinuxUserHosts));
        ::chmod(QFile::encodeName(inputs).constData(), 0700);
        // Ownership goes back to root so that the next round starts from the state SetUp left.
        for (const QString &path : {inputs, inputs + QStringLiteral("/hosts.in"), inputs + QStringLiteral("/anchor.in")})
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 0, 0), 0);
    }
}

// A name that resolves to this machine's own or link addresses keeps its hosts lines, but
// those addresses never enter the packet-filter rules.
TEST_F(LinuxHelperFilesTest, ResolvedAddressesOfThisMachineStayOutOfTheRulesButTheNamesAreBlocked)
{
    // Every address of local.test belongs to this machine or its links, so the name gets hosts
    // lines but no rule. In mixed.test one ordinary address of each family stands among such
    // addresses and must be the only one kept.
    resolver.setLines(QStringLiteral("local.test"), AddressResolver::Family::IPv4,
                      {QStringLiteral("127.0.0.1"), QStringLiteral("0.0.0.0"), QStringLiteral("169.254.1.1")});
    resolver.setLines(QStringLiteral("local.test"), AddressResolver::Family::IPv6,
                      {QStringLiteral("::1"), QStringLiteral("::"), QStringLiteral("::ffff:127.0.0.1"),
                       QStringLiteral("fe80::1"), QStringLiteral("ff02::fb")});
    resolver.setLines(QStringLiteral("mixed.test"), AddressResolver::Family::IPv4,
                      {QStringLiteral("224.0.0.251"), QStringLiteral("203.0.113.9"),
                       QStringLiteral("255.255.255.255")});
    resolver.setLines(QStringLiteral("mixed.test"), AddressResolver::Family::IPv6,
                      {QStringLiteral("::ffff:169.254.9.9"), QStringLiteral("2001:db8::9")});
    const auto rules = dorver()->buildRules({QStringLiteral("local.test"), QStringLiteral("mixed.test")});
    for (const char *line : {"0.0.0.0\tlocal.test", "::\twww.local.test", "0.0.0.0\tmixed.test"})
        EXPECT_TRUE(rules.hostsSection.split(QLatin1Char('\n')).contains(QLatin1String(line))) << line;
    QStringList addresses;
    for (const QString &line : rules.anchorRules.split(QLatin1Char('\n'))) {
        // One address may have rules for several protocols and ports; taking only the TCP rule for
        // port 80 lists it once. Counted from zero, the address is the ninth word: block, return,
        // out, proto, tcp, from, any and to are words 0 to 7.
        if (line.startsWith(QLatin1String("block return out proto tcp from any to ")) && line.endsWith(QLatin1String(" port 80")))
            addresses << line.section(QLatin1Char(' '), 8, 8);
    }
    // The order is checked too: the names in the order given, and IPv4 before IPv6.
    EXPECT_EQ(addresses, (QStringList{QStringLiteral("203.0.113.9"), QStringLiteral("2001:db8::9")}));
    // The message lists what was left out in the resolver's order, IPv4 answers first.
    EXPECT_TRUE(console.contains(QStringLiteral(
        "⚠️ [WebsiteDorver] Not blocking addresses of this machine or its links for local.test: [\"127.0.0.1\", "
        "\"0.0.0.0\", \"169.254.1.1\", \"::1\", \"::\", \"::ffff:127.0.0.1\", \"fe80::1\", \"ff02::fb\"]")));

    // What the app builds, the helper takes.
    writeInputs(rules.hostsSection + QLatin1Char('\n'), rules.anchorRules);
    QString output;
    // The blocker and the helper each filter addresses on their own. If the blocker let through
    // one that the helper refuses, the whole apply would end with 3.
    EXPECT_EQ(apply(&output), 0) << output.toStdString();
}
