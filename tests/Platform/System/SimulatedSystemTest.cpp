/*
 * Runs a simulated system, installed below a test folder, and checks that its command-line tools
 * answer as the rest of the program expects. The fixture installs the tree anew for each test. The
 * tests then start the tools as child processes, directly or through the resolver and the script
 * runner, and compare output, exit status and the log of calls. The tools keep their state in
 * files below the root, so a test steers them by writing such a file before a run and reads the
 * result from another afterwards. One test needs no tree: it pins the paths of the standard
 * layout.
 */
#include "Platform/System/AddressResolver.h"
#include "Platform/System/ProcessRunner.h"
#include "Platform/System/ScriptRunner.h"
#include "Platform/System/SimulatedSystem.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class SimulatedSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = folder.file(QStringLiteral("sim"));
        const auto installed = SimulatedSystem::install(root);
        // A fatal failure in SetUp keeps googletest from running the test body, so an empty result
        // is not dereferenced on the next line and no test works on a half-made tree.
        ASSERT_TRUE(installed.has_value());
        layout = *installed;
        // The tests overwrite the hosts, pf and sudoers files through these paths. A layout that
        // still named a real path such as /etc/hosts would stop here, before a test body writes to
        // it.
        for (const QString &path : layout.fileSystemPaths())
            ASSERT_TRUE(folder.contains(path)) << path.toStdString();
    }

    // Merges the channels, so a test finds a tool's message in standardOutput whichever channel it
    // was written to. The time limit turns a hanging tool into a failed test.
    ProcessResult run(const QString &program, const QStringList &arguments)
    {
        ProcessRequest request;
        request.program = program;
        request.arguments = arguments;
        request.mergeChannels = true;
        request.timeLimit = std::chrono::seconds(20);
        return processes.run(request);
    }

    // Opening with WriteOnly truncates, so the bytes replace the old content while an existing
    // file keeps its inode and mode. The file is closed on return, so a tool started next sees
    // everything. A failed assertion leaves only this helper; the calling test goes on.
    void write(const QString &path, const QByteArray &bytes)
    {
        ASSERT_TRUE(folder.contains(path));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // A file that cannot be opened reads as "<missing>", which keeps it apart from a file that
    // exists and is empty. The pfctl test depends on that difference.
    QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    TestFolder folder;
    QString root;
    SystemLayout layout;
    QtProcessRunner processes;
};

} // namespace

TEST(SystemLayout, StandardLayoutHoldsTheOriginalPlatformsPathsAndTools)
{
    const SystemLayout layout = SystemLayout::standard();
    EXPECT_EQ(layout.hostsFile, QStringLiteral("/etc/hosts"));
    EXPECT_EQ(layout.pfAnchorFile, QStringLiteral("/etc/pf.anchors/com.dorv"));
    EXPECT_EQ(layout.pfConfFile, QStringLiteral("/etc/pf.conf"));
    EXPECT_EQ(layout.helperScript, QStringLiteral("/usr/local/bin/dorv-helper"));
    EXPECT_EQ(layout.sudoersFile, QStringLiteral("/etc/sudoers.d/dorv-helper"));
    EXPECT_EQ(layout.helperTemporaryFolder, QStringLiteral("/tmp"));
    EXPECT_EQ(layout.sudo, QStringLiteral("/usr/bin/sudo"));
    EXPECT_EQ(layout.dig, QStringLiteral("/usr/bin/dig"));
    EXPECT_EQ(layout.osascript, QStringLiteral("/usr/bin/osascript"));
    // pfctl is expected as a bare name, unlike sudo, dig and osascript, which have full paths.
    EXPECT_EQ(layout.pfctl, QStringLiteral("pfctl"));
    EXPECT_EQ(layout.administratorUser + QLatin1Char(':') + layout.administratorGroup, QStringLiteral("root:wheel"));
    EXPECT_EQ(layout.administratorUid, 0u);
    EXPECT_EQ(layout.resetWindowSeconds, 5);
}

TEST_F(SimulatedSystemTest, InstallWritesStockFilesAndExecutableToolsAndKeepsExistingFiles)
{
    EXPECT_TRUE(read(layout.hostsFile).startsWith("##\n# Host Database\n"));
    EXPECT_TRUE(QFileInfo(layout.pfAnchorFile).dir().exists());
    EXPECT_TRUE(QFileInfo(layout.sudoersFile).dir().exists());
    for (const QString &tool : SimulatedSystem::toolNames())
        EXPECT_TRUE(QFileInfo(root + QStringLiteral("/tools/") + tool).isExecutable()) << tool.toStdString();
    // The administrator of a simulated tree is the user who owns it, not the fixed uid 0 of the
    // standard layout.
    EXPECT_EQ(layout.administratorUid, QFileInfo(root).ownerId());

    // The text differs from the stock hosts file, so a second install that wrote the stock file
    // again would show in the comparison.
    write(layout.hostsFile, "10.0.0.1\tmine\n");
    ASSERT_TRUE(SimulatedSystem::install(root).has_value());
    EXPECT_EQ(read(layout.hostsFile), QByteArray("10.0.0.1\tmine\n"));
}

// A start rewrites only the tools that differ from their scripts, so most starts write nothing.
TEST_F(SimulatedSystemTest, InstallRewritesOnlyToolsThatDiffer)
{
    // A file replaced by a newly made one gets another inode even when content and mode are the
    // same, so this shows a rewrite that the other two comparisons cannot. A failed stat gives 0.
    const auto inode = [](const QString &path) {
        struct stat status {};
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : ino_t(0);
    };
    const QString sudo = root + QStringLiteral("/tools/sudo");
    const QString dig = root + QStringLiteral("/tools/dig");
    const QString pfctl = root + QStringLiteral("/tools/pfctl");
    // Three cases go into a single install: sudo gets other content with its mode kept, dig keeps
    // its content but loses its execute bits, and pfctl stays as installed.
    write(sudo, "#!/bin/bash\nexit 0\n");
    ASSERT_TRUE(QFile::setPermissions(dig, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const ino_t pfctlBefore = inode(pfctl);

    ASSERT_TRUE(SimulatedSystem::install(root).has_value());
    EXPECT_EQ(read(sudo), SimulatedSystem::toolScript(QStringLiteral("sudo")).toUtf8()) << "changed content";
    EXPECT_TRUE(QFileInfo(dig).isExecutable()) << "lost mode";
    EXPECT_EQ(inode(pfctl), pfctlBefore) << "a tool as it should be is not written again";
    // Both lists are in sorted order, so only membership counts: a leftover temporary file or a
    // lost tool makes them differ.
    QStringList tools = SimulatedSystem::toolNames();
    tools.sort();
    EXPECT_EQ(QDir(root + QStringLiteral("/tools")).entryList(QDir::Files, QDir::Name), tools)
        << "no file left beside them";
}

TEST_F(SimulatedSystemTest, SudoRunsOnlyWithoutPasswordAndOnlyCommandsWithAnEntry)
{
    const QString command = root + QStringLiteral("/usr/local/bin/tool");
    QDir().mkpath(QFileInfo(command).path());
    write(command, "#!/bin/bash\necho \"ran $*\"\n");
    // A newly created file has no execute bit, and sudo could not start the command without it.
    QFile::setPermissions(command, QFile::permissions(command) | QFileDevice::ExeOwner);

    // There is no sudoers entry yet, so -n must end with the refusal instead of waiting for a
    // password.
    ProcessResult result = run(layout.sudo, {QStringLiteral("-n"), command, QStringLiteral("x")});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardOutput, QByteArray("sudo: a password is required\n"));

    write(layout.sudoersFile, "%admin ALL=(root) NOPASSWD: " + command.toUtf8() + "\n");
    result = run(layout.sudo, {QStringLiteral("-n"), command, QStringLiteral("x")});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, QByteArray("ran x\n"));

    // The entry is still in place; the missing -n is the only difference from the run that
    // succeeded.
    result = run(layout.sudo, {command, QStringLiteral("x")});
    EXPECT_EQ(result.exitStatus, 1);

    // With this file present sudo refuses even a call that has both -n and a matching entry.
    write(root + QStringLiteral("/var/db/sudo-refuses"), "");
    result = run(layout.sudo, {QStringLiteral("-n"), command});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(SimulatedSystem::toolCalls(root).contains(QStringLiteral("sudo -n ") + command + QStringLiteral(" x")));
}

TEST_F(SimulatedSystemTest, PfctlLoadsAnchorsAndRefusesFilesOutsideTheRoot)
{
    write(layout.pfAnchorFile, "block return out proto tcp from any to 192.0.2.1 port 80\n");
    // The "load anchor" line is what makes pfctl read the second file; the rules are given only
    // there, not in the main configuration.
    write(layout.pfConfFile,
          "anchor \"com.dorv\"\nload anchor \"com.dorv\" from \"" + layout.pfAnchorFile.toUtf8() + "\"\n");
    ProcessResult result = run(layout.pfctl, {QStringLiteral("-E"), QStringLiteral("-f"), layout.pfConfFile,
                                              QStringLiteral("-F"), QStringLiteral("states")});
    ASSERT_EQ(result.exitStatus, 0) << result.standardOutput.toStdString();
    // Loaded rules show up as a file named after the anchor, byte for byte the same as its source.
    EXPECT_EQ(read(root + QStringLiteral("/var/run/pf/anchors/com.dorv")), read(layout.pfAnchorFile));

    result = run(layout.pfctl,
                 {QStringLiteral("-a"), QStringLiteral("com.dorv"), QStringLiteral("-F"), QStringLiteral("all")});
    EXPECT_EQ(result.exitStatus, 0);
    // Flushing has to leave an empty file behind. A deleted one would read as "<missing>" and fail
    // here.
    EXPECT_EQ(read(root + QStringLiteral("/var/run/pf/anchors/com.dorv")), QByteArray());

    // The file lies beside "sim" in the test folder: inside the folder, so write accepts it, but
    // outside the simulated root, so pfctl must not.
    const QString outside = folder.file(QStringLiteral("outside.conf"));
    write(outside, "\n");
    result = run(layout.pfctl, {QStringLiteral("-f"), outside});
    EXPECT_EQ(result.exitStatus, 77);
}

TEST_F(SimulatedSystemTest, DigAnswersFromItsTableThroughTheResolver)
{
    // Each row is a name, a record type and an answer. The two A rows come back in table order,
    // alias first, and the AAAA row must not mix with them.
    write(root + QStringLiteral("/var/db/dns"),
          "example.com A alias.example.net.\nexample.com A 192.0.2.7\nexample.com AAAA 2001:db8::7\n");
    DigResolver resolver(processes, layout.dig);
    const auto v4 = resolver.lookUp(QStringLiteral("example.com"), AddressResolver::Family::IPv4);
    ASSERT_TRUE(v4.ran);
    // The output ends with a newline and the piece after it is kept, so two answers give three
    // entries, the last one empty.
    EXPECT_EQ(v4.lines, (QStringList{QStringLiteral("alias.example.net."), QStringLiteral("192.0.2.7"), QString()}));
    const auto v6 = resolver.lookUp(QStringLiteral("example.com"), AddressResolver::Family::IPv6);
    EXPECT_EQ(v6.lines, (QStringList{QStringLiteral("2001:db8::7"), QString()}));
    EXPECT_TRUE(
        SimulatedSystem::toolCalls(root).contains(QStringLiteral("dig +short @8.8.8.8 -q example.com -t A")));

    // A program that cannot be started must report ran as false, which differs from a lookup that
    // ran and found nothing.
    DigResolver missing(processes, root + QStringLiteral("/tools/no-such-dig"));
    EXPECT_FALSE(missing.lookUp(QStringLiteral("example.com"), AddressResolver::Family::IPv4).ran);
}

// The stand-in reads a bare word that names a record type or a class as the real tool does, so
// a one-label name passed that way would ask about something else.
TEST_F(SimulatedSystemTest, OneLabelNamesThatSpellATypeOrAClassAreAskedForThemselves)
{
    // The "." row answers a question without a host name. Each other name has its own address, so
    // a lookup that went astray shows which row it reached.
    write(root + QStringLiteral("/var/db/dns"), ". NS a.root-servers.net.\nmx A 192.0.2.21\na A 192.0.2.22\n"
                                                "in A 192.0.2.23\nany A 192.0.2.24\nmx AAAA 2001:db8::21\n");
    DigResolver resolver(processes, layout.dig);
    const QList<std::pair<QString, QString>> cases{{QStringLiteral("mx"), QStringLiteral("192.0.2.21")},
                                                   {QStringLiteral("a"), QStringLiteral("192.0.2.22")},
                                                   {QStringLiteral("in"), QStringLiteral("192.0.2.23")},
                                                   {QStringLiteral("any"), QStringLiteral("192.0.2.24")}};
    for (const auto &[name, address] : cases) {
        const auto answer = resolver.lookUp(name, AddressResolver::Family::IPv4);
        ASSERT_TRUE(answer.ran) << name.toStdString();
        EXPECT_EQ(answer.lines, (QStringList{address, QString()})) << name.toStdString();
    }
    EXPECT_EQ(resolver.lookUp(QStringLiteral("mx"), AddressResolver::Family::IPv6).lines,
              (QStringList{QStringLiteral("2001:db8::21"), QString()}));

    // What a bare word does: "mx A" names no host at all.
    const ProcessResult bare = run(layout.dig, {QStringLiteral("+short"), QStringLiteral("@8.8.8.8"),
                                                QStringLiteral("mx"), QStringLiteral("A")});
    // Both words are taken as record types, which leaves no name, so dig asks for the name servers
    // of the root and the "." row answers.
    EXPECT_EQ(bare.standardOutput, QByteArray("a.root-servers.net.\n"));
}

TEST_F(SimulatedSystemTest, ResolverGivesUpAfterItsDeadline)
{
    const QString slow = root + QStringLiteral("/tools/slow-dig");
    write(slow, "#!/bin/sh\nsleep 30\n");
    QFile::setPermissions(slow, QFile::permissions(slow) | QFileDevice::ExeOwner);
    // The script sleeps for 30 seconds against a deadline of 200 milliseconds, so only the
    // deadline can end the lookup early. The result then looks like a failed start: ran is false
    // and errorString holds the reason.
    DigResolver resolver(processes, slow, std::chrono::milliseconds(200));
    const auto answer = resolver.lookUp(QStringLiteral("example.com"), AddressResolver::Family::IPv4);
    EXPECT_FALSE(answer.ran);
    EXPECT_FALSE(answer.errorString.isEmpty());
}

TEST_F(SimulatedSystemTest, ScriptRunnerPassesTheScriptAndKeepsOnlyStandardError)
{
    ProcessScriptRunner scripts(processes, layout.osascript);
    ProcessResult result =
        scripts.run(QStringLiteral("tell application \"Safari\"\nend tell"), std::chrono::seconds(10));
    EXPECT_TRUE(result.succeeded());
    // The log writes the script in the shell's $'...' form, with its line break as \n, so a call
    // of several lines still takes one line in the log.
    EXPECT_TRUE(SimulatedSystem::toolCalls(root).contains(
        QStringLiteral("osascript -e $'tell application \"Safari\"\\nend tell'")));

    const QString failing = root + QStringLiteral("/tools/failing-osascript");
    // The script writes to both channels and repeats its first two arguments in the error, so one
    // run shows which channel is kept and that the script text follows -e.
    write(failing, "#!/bin/sh\necho noise\necho \"execution error: $1 $2\" >&2\nexit 1\n");
    QFile::setPermissions(failing, QFile::permissions(failing) | QFileDevice::ExeOwner);
    ProcessScriptRunner failingScripts(processes, failing);
    result = failingScripts.run(QStringLiteral("x"), std::chrono::seconds(10));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(result.standardOutput.isEmpty());
    EXPECT_EQ(result.standardError, QByteArray("execution error: -e x\n"));
}
