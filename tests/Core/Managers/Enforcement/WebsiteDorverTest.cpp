/*
 * Checks how WebsiteDorver puts website rules into the simulated Mac's hosts and packet-filter
 * files and takes them out again, either through an installed helper run by sudo or through a
 * script that asks for the administrator's password. Work waits on the rules queue and its result
 * comes back on the main loop, so a test acts, calls settle() and then compares files, console
 * lines and prompt counts. The fixture's installHelper() uses up one administrator prompt, which
 * those counts include. Whether a helper was installed during this launch is static state, shared
 * by the WebsiteDorver objects, and it decides between asking for an installation and going the
 * direct way.
 */
#include "Core/Managers/Support/EngineTestSupport.h"
#include "Core/Managers/Support/SimulatedMacFixture.h"

#include "Core/Managers/Sessions/SessionEngineServices.h"
#include "Platform/System/SimulatedSystem.h"

#include <QFile>

namespace {

const QString kStockHosts = SimulatedSystem::stockHosts();

// What one domain turns into: the name and its www form, each with and without the final dot, for
// an IPv4 and an IPv6 address, so 2 x 2 x 2 = 8 lines. The text ends without a line feed, which is
// why the comparisons add one.
const QString kSection = QStringLiteral("# BEGIN DORV DORV\n"
                                        "0.0.0.0\texample.com\n"
                                        "0.0.0.0\texample.com.\n"
                                        "0.0.0.0\twww.example.com\n"
                                        "0.0.0.0\twww.example.com.\n"
                                        "::\texample.com\n"
                                        "::\texample.com.\n"
                                        "::\twww.example.com\n"
                                        "::\twww.example.com.\n"
                                        "# END DORV DORV");

// Counts the helper runs; the calls of other tools recorded in the same list are left out.
int sudoRuns(const QStringList &calls)
{
    int runs = 0;
    for (const QString &call : calls)
        runs += call.startsWith(QStringLiteral("sudo ")) ? 1 : 0;
    return runs;
}

} // namespace

class WebsiteDorverTest : public SimulatedMacTest {
protected:
    void SetUp() override
    {
        SimulatedMacTest::SetUp();
        // A failed ASSERT in the base SetUp() returns from that function alone, so without this
        // test the lines below would go on with a fixture that is half made.
        if (HasFatalFailure())
            return;
        // A fixed answer for the name lookup, so that tests can search the packet-filter anchor
        // for 192.0.2.10. No IPv6 answer is set.
        resolver.setLines(QStringLiteral("example.com"), AddressResolver::Family::IPv4, {QStringLiteral("192.0.2.10")});
        // The nas.local line stands for the user's own entries, which must survive each change to
        // the file.
        write(layout.hostsFile, kStockHosts + QStringLiteral("10.0.0.5\tnas.local\n"));
    }

    void TearDown() override
    {
        // The engine goes first, while the queues and services it uses are still there; settle()
        // then runs what it left waiting before the base fixture is taken down.
        engine.reset();
        settle();
        SimulatedMacTest::TearDown();
    }

    // The session engine whose launch clean-ups use this Mac's WebsiteDorver; made on first
    // use, after its own launch work has run.
    MacDorvingManager &launchEngine()
    {
        if (!engine) {
            engine = makeEngine(store, std::make_unique<enginetest::SimulatedAppBlocker>(apps), engineQueue);
            settle();
            // Drops the lines of the engine's own launch, so that tests can compare the whole
            // console afterwards. Lines logged before the first call are lost with them.
            console.clear();
        }
        return *engine;
    }

    // The simulated sudo looks for this file and then turns the helper down with "a password is
    // required"; the file itself is empty.
    void markSudoRefusing() { write(root + QStringLiteral("/var/db/sudo-refuses"), QString()); }
    QStringList temporaryFiles() const { return filesIn(layout.userTemporaryFolder); }

    const QStringList example{QStringLiteral("example.com")};
    enginetest::MemorySessionStore store;
    std::shared_ptr<enginetest::AppBlockerState> apps = std::make_shared<enginetest::AppBlockerState>();
    MainLoopSerialQueue engineQueue{loop, QStringLiteral("com.jqv.dorv.websiteRules")};
    // Declared last and so destroyed first, before the store and the queue it was built with.
    std::unique_ptr<MacDorvingManager> engine;
};

// The completion is called before applyDorving() returns: the count is 1 although neither the
// queue nor the loop has run. A return value of 0 from runPending() shows that nothing was posted
// either.
TEST_F(WebsiteDorverTest, EmptyListCompletesAtOnceWithoutTouchingAnything)
{
    RecordedResult result;
    makeDorver()->applyDorving({}, result.completion());
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(result.value, true);
    EXPECT_EQ(rules.pendingCount(), 0);
    EXPECT_EQ(loop.runPending(), 0);
    EXPECT_TRUE(alerts.shown().empty());
    EXPECT_TRUE(toolCalls().isEmpty());
}

// The rules always follow the last list: when the sessions left hold only entries that are not
// host names, the section of a stopped session's sites must still go.
TEST_F(WebsiteDorverTest, ListOfOnlyInvalidEntriesStillReplacesTheEarlierRules)
{
    installHelper();
    const auto dorver = makeDorver();
    RecordedResult result;
    dorver->applyDorving(example, result.completion());
    settle();
    ASSERT_EQ(result.value, true);

    // Both entries are refused, one for its path and one for its blanks. That is not the same as
    // passing an empty list, which ends at once: here the helper still runs, with no names to
    // write.
    dorver->applyDorving({QStringLiteral("example.com/news"), QStringLiteral("not a host")}, result.completion());
    settle();
    // One RecordedResult serves both applications, so its count adds up: one call from the first
    // and one from the second.
    EXPECT_EQ(result.calls, 2);
    EXPECT_EQ(result.value, true);
    // The markers stay with nothing between them, and the user's line above them is untouched.
    EXPECT_EQ(read(layout.hostsFile),
              kStockHosts + QStringLiteral("10.0.0.5\tnas.local\n# BEGIN DORV DORV\n# END DORV DORV\n"));
    EXPECT_FALSE(read(layout.pfAnchorFile).contains(QStringLiteral("192.0.2.10")));
    EXPECT_TRUE(console.contains(QStringLiteral("⚠️ [WebsiteDorver] Skipping invalid domain: \"not a host\"")));
}

// Goes through the stages one at a time in place of settle(): first nothing has run, then the
// queue has run the helper, and at last the main loop delivers the result.
TEST_F(WebsiteDorverTest, ApplyingThroughTheHelperRunsOffTheMainThreadAndReportsOnIt)
{
    installHelper();
    const auto dorver = makeDorver();
    RecordedResult result;
    dorver->applyDorving(example, result.completion());
    // Nothing has run yet: the work waits on the rules queue.
    EXPECT_EQ(result.calls, 0);
    EXPECT_EQ(sudoRuns(toolCalls()), 0);
    EXPECT_TRUE(WebsiteDorver::helperInstalledThisLaunch());

    EXPECT_EQ(rules.runAll(), 1);
    EXPECT_EQ(sudoRuns(toolCalls()), 1);
    // The helper has finished by now, but its result is merely posted to the main loop; a
    // completion called straight from the queue would already show up here.
    EXPECT_EQ(result.calls, 0);
    loop.runPending();
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(result.value, true);

    EXPECT_EQ(read(layout.hostsFile),
              kStockHosts + QStringLiteral("10.0.0.5\tnas.local\n") + kSection + QLatin1Char('\n'));
    // This is the address that SetUp() gave the resolver for example.com, so the lookup's answer
    // did reach the packet filter.
    EXPECT_TRUE(read(layout.pfAnchorFile).contains(QStringLiteral("to 192.0.2.10 port 443")));
    EXPECT_TRUE(alerts.shown().empty());
    EXPECT_TRUE(temporaryFiles().isEmpty());
    const QStringList applied =
        console.lines().filter(QStringLiteral("✅ [WebsiteDorver] Dorving applied via helper: "));
    ASSERT_EQ(applied.size(), 1);
    EXPECT_TRUE(applied.first().endsWith(QStringLiteral("Dorving applied")));
    // Keeps the last sudo call, which is the single one counted above.
    QString call;
    for (const QString &line : toolCalls()) {
        if (line.startsWith(QStringLiteral("sudo ")))
            call = line;
    }
    // The inputs sit in a private folder of their own.
    EXPECT_TRUE(call.startsWith(QStringLiteral("sudo -n ") + layout.helperScript + QStringLiteral(" apply ") +
                                layout.userTemporaryFolder + QStringLiteral("/dorv-")))
        << call.toStdString();
    EXPECT_TRUE(call.contains(QStringLiteral("/dorv_hosts ")) && call.endsWith(QStringLiteral("/dorv_pf")))
        << call.toStdString();
}

// Uses a real worker thread, where the other tests run the queue by hand. The removal is submitted
// second to the same serial queue, so once its result is in, that of the application must be in as
// well, and the hosts file is back to the user's text.
TEST_F(WebsiteDorverTest, ResultsComeBackAcrossThreads)
{
    installHelper();
    // Declared before the WebsiteDorver that uses it, and therefore destroyed after it.
    ThreadSerialQueue worker(QStringLiteral("com.jqv.dorv.websiteRules"));
    WebsiteDorverServices threaded = services();
    threaded.rulesQueue = &worker;
    const auto dorver = WebsiteDorver::create(threaded);
    RecordedResult applied;
    RecordedResult removed;
    dorver->applyDorving(example, applied.completion());
    dorver->removeSessionRulesViaHelper(removed.completion());
    // Keeps the main loop turning while it waits, as the completions arrive there; the thirty
    // seconds are an upper bound for a slow machine, not a delay.
    ASSERT_TRUE(loop.waitUntil([&] { return removed.calls == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(applied.value, true);
    EXPECT_EQ(removed.value, true);
    EXPECT_EQ(read(layout.hostsFile), kStockHosts + QStringLiteral("10.0.0.5\tnas.local\n"));
}

TEST_F(WebsiteDorverTest, MissingHelperIsInstalledAfterConsentAndThenUsed)
{
    // The answer has to be queued before settle() makes the alert appear.
    alerts.queueAnswer(QStringLiteral("Continue"));
    const auto dorver = makeDorver();
    RecordedResult result;
    dorver->applyDorving(example, result.completion());
    EXPECT_TRUE(alerts.shown().empty()); // on the next turn of the main loop
    settle();

    // Must be an ASSERT, since front() on an empty list is not allowed.
    ASSERT_EQ(alerts.shown().size(), 1u);
    const Alert alert = alerts.shown().front();
    EXPECT_EQ(alert.style, Alert::Style::Informational);
    EXPECT_EQ(alert.messageText, QStringLiteral("Administrator Access Required"));
    EXPECT_EQ(alert.informativeText,
              QStringLiteral("dorv needs to install a helper tool to dorv websites effectively.\n\n"
                             "This is a one-time setup that requires your administrator password.\n\n"
                             "After this setup, you won't need to enter your password again for dorving."));
    EXPECT_EQ(alert.buttons, (QStringList{QStringLiteral("Continue"), QStringLiteral("Cancel")}));
    EXPECT_EQ(alert.iconSymbolName, QStringLiteral("lock.shield"));
    EXPECT_EQ(alert.iconDescription, QStringLiteral("Security"));

    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(result.value, true);
    EXPECT_TRUE(console.contains(QStringLiteral("✅ [WebsiteDorver] Helper script installed successfully")));
    EXPECT_TRUE(WebsiteDorver::helperInstalledThisLaunch());
    // One prompt installs the helper, and the rules themselves then go through sudo without a
    // second one.
    EXPECT_EQ(administrator->promptCount(), 1);
    EXPECT_EQ(sudoRuns(toolCalls()), 1);
    EXPECT_TRUE(makeDorver()->isHelperCurrent());
    EXPECT_TRUE(read(layout.hostsFile).endsWith(kSection + QLatin1Char('\n')));
    EXPECT_TRUE(temporaryFiles().isEmpty());

    // Later applications use the helper without asking again.
    const auto later = makeDorver();
    // A new object finds the helper current, so both the number of alerts and the number of
    // prompts stay at 1.
    RecordedResult again;
    later->applyDorving(example, again.completion());
    settle();
    EXPECT_EQ(again.value, true);
    EXPECT_EQ(alerts.shown().size(), 1u);
    EXPECT_EQ(administrator->promptCount(), 1);
}

// The consent alert comes before the password. Cancelling it ends the application with false,
// before the administrator prompt, and leaves the flag for this launch unset, which is why the
// next application asks again.
TEST_F(WebsiteDorverTest, CancelledConsentFailsAndAsksAgainNextTime)
{
    alerts.queueAnswer(QStringLiteral("Cancel"));
    const auto dorver = makeDorver();
    RecordedResult result;
    dorver->applyDorving(example, result.completion());
    settle();
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(result.value, false);
    EXPECT_TRUE(console.contains(QStringLiteral("⚠️ [WebsiteDorver] User cancelled helper installation")));
    EXPECT_FALSE(WebsiteDorver::helperInstalledThisLaunch());
    EXPECT_EQ(administrator->promptCount(), 0);

    // Each alert uses up one queued answer, so the second application needs its own.
    alerts.queueAnswer(QStringLiteral("Cancel"));
    dorver->applyDorving(example, result.completion());
    settle();
    EXPECT_EQ(alerts.shown().size(), 2u);
    EXPECT_EQ(read(layout.hostsFile), kStockHosts + QStringLiteral("10.0.0.5\tnas.local\n"));
}

// Here the user agrees to the alert but then declines the password. The outcome for the caller is
// the same as for a cancelled alert, but the script's inputs had already been written, so they
// must be cleaned up.
TEST_F(WebsiteDorverTest, DeclinedPasswordLeavesNoHelperAndNoTemporaryFile)
{
    alerts.queueAnswer(QStringLiteral("Continue"));
    administrator->setAnswer(SimulatedAdministratorScriptRunner::Answer::Decline);
    const auto dorver = makeDorver();
    RecordedResult result;
    dorver->applyDorving(example, result.completion());
    settle();
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(result.value, false);
    EXPECT_TRUE(console.contains(QStringLiteral("❌ [WebsiteDorver] Failed to install helper: User canceled.")));
    EXPECT_FALSE(WebsiteDorver::helperInstalledThisLaunch());
    EXPECT_FALSE(QFile::exists(layout.helperScript));
    EXPECT_TRUE(temporaryFiles().isEmpty());
}

TEST_F(WebsiteDorverTest, HelperGoneAfterInstallationThisRunUsesOneAdministratorScript)
{
    installHelper();
    const auto dorver = makeDorver();
    RecordedResult first;
    dorver->applyDorving(example, first.completion());
    settle();
    ASSERT_EQ(first.value, true);
    // Removes just the file; the flag that a helper was installed during this launch stays set.
    // That combination leads to the direct script instead of a second request to install.
    QFile::remove(layout.helperScript);

    RecordedResult second;
    dorver->applyDorving(example, second.completion());
    settle();
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(second.value, true);
    EXPECT_TRUE(alerts.shown().empty());
    EXPECT_EQ(administrator->promptCount(), 2); // the fixture's installation, then the direct apply
    EXPECT_TRUE(
        console.contains(QStringLiteral("✅ [WebsiteDorver] Hosts file and packet filter updated successfully")));
    // The section stands once although the rules were applied twice, so the direct way replaces
    // the earlier section rather than adding another.
    EXPECT_EQ(read(layout.hostsFile), kStockHosts + QStringLiteral("10.0.0.5\tnas.local\n") + kSection + QLatin1Char('\n'));
    EXPECT_TRUE(temporaryFiles().isEmpty());
}

// The helper script itself is unchanged here. Without its sudoers entry it could not be run
// without a password, so it counts as outdated, and the normal path with consent and installation
// puts both back.
TEST_F(WebsiteDorverTest, LostSudoersEntryMakesTheHelperOutdatedSoItIsInstalledAgain)
{
    installHelper();
    QFile::remove(layout.sudoersFile);
    EXPECT_FALSE(makeDorver()->isHelperCurrent());
    EXPECT_TRUE(console.contains(QStringLiteral("🔄 [WebsiteDorver] Helper script outdated, will reinstall")));

    alerts.queueAnswer(QStringLiteral("Continue"));
    const auto dorver = makeDorver();
    RecordedResult result;
    dorver->applyDorving(example, result.completion());
    settle();
    EXPECT_EQ(result.value, true);
    EXPECT_TRUE(QFile::exists(layout.sudoersFile));
    EXPECT_EQ(sudoRuns(toolCalls()), 1);
}

// A refusal by sudo means that the helper did not run at all, so the rules are still to be written
// and the password script takes over. A helper that ran and failed is treated differently, as the
// next test shows.
TEST_F(WebsiteDorverTest, SudoRefusingTheHelperFallsBackToTheAdministratorScript)
{
    installHelper();
    markSudoRefusing();
    const auto dorver = makeDorver();
    RecordedResult result;
    dorver->applyDorving(example, result.completion());
    settle();
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(result.value, true);
    EXPECT_TRUE(console.contains(QStringLiteral("❌ [WebsiteDorver] Helper failed: sudo: a password is required")));
    EXPECT_TRUE(
        console.contains(QStringLiteral("⚠️ [WebsiteDorver] sudo refused the helper, trying direct method...")));
    EXPECT_TRUE(
        console.contains(QStringLiteral("✅ [WebsiteDorver] Hosts file and packet filter updated successfully")));
    EXPECT_TRUE(read(layout.hostsFile).endsWith(kSection + QLatin1Char('\n')));
}

TEST_F(WebsiteDorverTest, FailingHelperReportsFailureAndCleansUp)
{
    installHelper();
    // Makes loading the packet-filter rules fail inside the helper. The helper did run this time,
    // so its failure goes back to the caller without a second attempt: the prompt count stays at
    // the one from installHelper().
    write(root + QStringLiteral("/var/db/pfctl-fails"), QString());
    const auto dorver = makeDorver();
    RecordedResult result;
    dorver->applyDorving(example, result.completion());
    settle();
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(result.value, false);
    EXPECT_EQ(administrator->promptCount(), 1); // only the fixture's installation
    const QStringList failed = console.lines().filter(QStringLiteral("❌ [WebsiteDorver] Helper failed: "));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed.first().contains(QStringLiteral("dorv-helper: pfctl could not load")));
    EXPECT_TRUE(temporaryFiles().isEmpty());
}

// The job is still on the rules queue when its object goes away. It must give the caller an answer
// all the same, or the caller would wait for ever, but it must not start the helper any more.
TEST_F(WebsiteDorverTest, WebsiteDorverGoneBeforeTheRunGivesFalse)
{
    installHelper();
    auto dorver = makeDorver();
    RecordedResult result;
    dorver->applyDorving(example, result.completion());
    dorver.reset();
    settle();
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(result.value, false);
    EXPECT_EQ(sudoRuns(toolCalls()), 0);
}

TEST_F(WebsiteDorverTest, DirectApplyStopsWhenTheHostsFileCannotBeRead)
{
    // With the flag set and no helper on disk, the application goes straight to the direct way
    // without asking for consent.
    WebsiteDorver::setHelperInstalledThisLaunch(true);
    QFile::remove(layout.hostsFile);
    const auto dorver = makeDorver();
    RecordedResult result;
    dorver->applyDorving(example, result.completion());
    settle();
    EXPECT_EQ(result.value, false);
    EXPECT_TRUE(console.contains(
        QStringLiteral("❌ [WebsiteDorver] Cannot read hosts file — aborting instead of rewriting it blind")));
    // The hosts file is read before the password is asked for, so the user is not prompted for
    // work that cannot be done. Writing a new file without knowing the old one would lose the
    // user's entries.
    EXPECT_EQ(administrator->promptCount(), 0);
}

// The helper takes out its own section and leaves the rest of the hosts file as it was. The anchor
// file is emptied rather than deleted: it keeps a single line feed.
TEST_F(WebsiteDorverTest, RemovalThroughTheHelperRestoresTheUsersHostsFile)
{
    installHelper();
    const auto dorver = makeDorver();
    RecordedResult applied;
    dorver->applyDorving(example, applied.completion());
    settle();
    RecordedResult removed;
    dorver->removeSessionRulesViaHelper(removed.completion());
    EXPECT_EQ(removed.calls, 0);
    settle();
    EXPECT_EQ(removed.calls, 1);
    EXPECT_EQ(removed.value, true);
    const QStringList lines = console.lines().filter(QStringLiteral("✅ [WebsiteDorver] Dorving removed via helper: "));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("Dorving removed")));
    EXPECT_EQ(read(layout.hostsFile), kStockHosts + QStringLiteral("10.0.0.5\tnas.local\n"));
    EXPECT_EQ(read(layout.pfAnchorFile), QStringLiteral("\n"));
}

TEST_F(WebsiteDorverTest, FailedHelperRemovalFallsBackToOneDirectRemoval)
{
    installHelper();
    // Puts the section in by hand, with no line feed at the end, so the removal must also cope
    // with a marker that is the very last text in the file.
    write(layout.hostsFile, kStockHosts + QStringLiteral("10.0.0.5\tnas.local\n") + kSection);
    markSudoRefusing();
    RecordedResult removed;
    makeDorver()->removeViaHelper(removed.completion());
    settle();
    EXPECT_EQ(removed.calls, 1);
    EXPECT_EQ(removed.value, true);
    EXPECT_TRUE(
        console.contains(QStringLiteral("❌ [WebsiteDorver] Helper failed (exit 1): sudo: a password is required")));
    // Counts whole lines equal to this one, so a second fallback would show up as 2.
    EXPECT_EQ(
        console.lines().count(QStringLiteral("⚠️ [WebsiteDorver] Helper undorv failed, trying direct method...")),
        1);
    EXPECT_TRUE(console.contains(QStringLiteral("✅ [WebsiteDorver] Dorving removed successfully")));
    // One prompt from installHelper() and one from the direct removal.
    EXPECT_EQ(administrator->promptCount(), 2);
    EXPECT_EQ(read(layout.hostsFile), kStockHosts + QStringLiteral("10.0.0.5\tnas.local\n"));
    EXPECT_TRUE(temporaryFiles().isEmpty());
}

// The password path strips the section as the helper does: whatever the user had around it,
// blank lines and the final line feed included, comes back as it was.
TEST_F(WebsiteDorverTest, DirectApplyAndRemovalGiveBackTheUsersHostsFile)
{
    // Three shapes of file: an ordinary one, one with blank lines in the middle and at the end,
    // and one that ends in a comment and a blank line. Stripping too many line feeds would spoil
    // the last two.
    const QStringList texts{kStockHosts + QStringLiteral("10.0.0.5\tnas.local\n"),
                            kStockHosts + QStringLiteral("\n10.0.0.5\tnas.local\n\n\n"),
                            kStockHosts + QStringLiteral("# mine\n\n")};
    for (const QString &text : texts) {
        write(layout.hostsFile, text);
        RecordedResult applied;
        makeDorver()->applyDirect(example, applied.completion());
        settle();
        ASSERT_EQ(applied.value, true);
        // Checked between the two steps as well: the section goes right behind the user's text
        // with no extra blank line, so the removal has nothing of its own making to guess about.
        EXPECT_EQ(read(layout.hostsFile), text + kSection + QLatin1Char('\n'));

        RecordedResult removed;
        makeDorver()->removeSessionRulesDirect(removed.completion());
        settle();
        ASSERT_EQ(removed.value, true);
        EXPECT_EQ(read(layout.hostsFile), text);
    }
    // A last line without its line feed gets one before the section, and keeps it.
    write(layout.hostsFile, kStockHosts + QStringLiteral("10.0.0.5\tnas.local"));
    RecordedResult applied;
    makeDorver()->applyDirect(example, applied.completion());
    settle();
    RecordedResult removed;
    makeDorver()->removeSessionRulesDirect(removed.completion());
    settle();
    EXPECT_EQ(read(layout.hostsFile), kStockHosts + QStringLiteral("10.0.0.5\tnas.local\n"));
}

// pf.conf already holds both lines, but behind a # where they have no effect. A plain search for
// the text would take them as present and leave the anchor unloaded, so commented lines must not
// count.
TEST_F(WebsiteDorverTest, DirectApplyAddsTheConfigurationLinesThatStandOnlyInComments)
{
    const QString loadLine = QStringLiteral("load anchor \"com.dorv\" from \"") + layout.pfAnchorFile + QLatin1Char('"');
    const QString conf =
        read(layout.pfConfFile) + QStringLiteral("# anchor \"com.dorv\"\n# ") + loadLine + QLatin1Char('\n');
    write(layout.pfConfFile, conf);
    RecordedResult applied;
    makeDorver()->applyDirect(example, applied.completion());
    settle();
    ASSERT_EQ(applied.value, true);
    // The two lines are added after one empty line, the anchor before the line that loads it, and
    // the commented copies stay as they are.
    EXPECT_EQ(read(layout.pfConfFile), conf + QStringLiteral("\nanchor \"com.dorv\"\n") + loadLine + QLatin1Char('\n'));

    // Once they stand, a second apply adds nothing.
    makeDorver()->applyDirect(example, applied.completion());
    settle();
    EXPECT_EQ(read(layout.pfConfFile), conf + QStringLiteral("\nanchor \"com.dorv\"\n") + loadLine + QLatin1Char('\n'));
}

// Covers two ways to fail: the user declines the password, or the hosts file cannot be read. In
// the first case the file keeps its section, so the rules stay in force and false tells the caller
// so.
TEST_F(WebsiteDorverTest, DirectRemovalFailuresLeaveTheRulesInPlace)
{
    const QString hosts = kStockHosts + kSection;
    write(layout.hostsFile, hosts);
    administrator->setAnswer(SimulatedAdministratorScriptRunner::Answer::Decline);
    RecordedResult removed;
    makeDorver()->removeSessionRulesDirect(removed.completion());
    settle();
    EXPECT_EQ(removed.calls, 1);
    EXPECT_EQ(removed.value, false);
    EXPECT_TRUE(console.contains(QStringLiteral("❌ [WebsiteDorver] AppleScript error: User canceled.")));
    EXPECT_EQ(read(layout.hostsFile), hosts);
    EXPECT_TRUE(temporaryFiles().isEmpty());

    QFile::remove(layout.hostsFile);
    makeDorver()->removeSessionRulesDirect(removed.completion());
    settle();
    // The same RecordedResult is used again, so this is one call from each removal. The runner
    // would still decline, but the logged line shows that the work stopped earlier, at reading the
    // file.
    EXPECT_EQ(removed.calls, 2);
    EXPECT_EQ(removed.value, false);
    EXPECT_TRUE(console.contains(
        QStringLiteral("❌ [WebsiteDorver] Cannot read hosts file — aborting instead of rewriting it blind")));
}

TEST_F(WebsiteDorverTest, LaunchCleanUpWithoutHelperUsesTheDirectMethodAndReportsLater)
{
    write(layout.hostsFile, kStockHosts + kSection);
    launchEngine().removeOrphanedRules();
    loop.runPending(); // the clean-up starts; its removal waits on the rules queue
    // "Orphan cleanup complete" is logged when the removal has just been queued, so it does not
    // mean that the rules are gone. The lines that do say so come after settle(), behind these
    // six, which mid(6) skips.
    EXPECT_EQ(console.lines(),
              (QStringList{QStringLiteral("🧹 [MacDorving] Cleaning up orphaned dorving rules..."),
                           QStringLiteral("🔍 [WebsiteDorver] Found dorving rules in hosts file"),
                           QStringLiteral("🔍 [MacDorving] Firewall/hosts rules present: true"),
                           QStringLiteral("🧹 [MacDorving] Removing orphaned firewall/hosts rules..."),
                           QStringLiteral("ℹ️ [WebsiteDorver] Helper not installed, using direct method"),
                           QStringLiteral("✅ [MacDorving] Orphan cleanup complete")}));
    settle();
    EXPECT_EQ(console.lines().mid(6),
              (QStringList{QStringLiteral("✅ [WebsiteDorver] Dorving removed successfully"),
                           QStringLiteral("✅ [MacDorving] Orphaned firewall/hosts rules removed")}));
    EXPECT_EQ(read(layout.hostsFile), kStockHosts);
}

// Without a section in the hosts file the clean-up ends after looking: it queues no removal and so
// can never lead to a password prompt.
TEST_F(WebsiteDorverTest, LaunchCleanUpWithoutRulesChangesNothing)
{
    launchEngine().removeOrphanedRules();
    loop.runPending();
    EXPECT_EQ(console.lines(), (QStringList{QStringLiteral("🧹 [MacDorving] Cleaning up orphaned dorving rules..."),
                                            QStringLiteral("🔍 [MacDorving] Firewall/hosts rules present: false"),
                                            QStringLiteral("✅ [MacDorving] Orphan cleanup complete")}));
    EXPECT_EQ(rules.pendingCount(), 0);
}

// The first call finds no rules and logs nothing, unlike the clean-up of orphaned rules, which
// reports even then. After that a section and a current helper are put in place, and the second
// call removes the section.
TEST_F(WebsiteDorverTest, ExpiredSessionCleanUpUsesTheHelperWhenCurrent)
{
    MacDorvingManager &launched = launchEngine();
    launched.removeExpiredSessionRules();
    settle();
    EXPECT_TRUE(console.lines().isEmpty());

    installHelper();
    write(layout.hostsFile, kStockHosts + kSection);
    launched.removeExpiredSessionRules();
    settle();
    EXPECT_TRUE(
        console.contains(QStringLiteral("🧹 [MacDorving] Cleaning up dorving rules from expired session...")));
    EXPECT_TRUE(console.contains(QStringLiteral("✅ [MacDorving] Expired session dorving rules removed")));
    EXPECT_EQ(read(layout.hostsFile), kStockHosts);
    // The prompt is the one from installHelper(); the removal itself needed none.
    EXPECT_EQ(administrator->promptCount(), 1);
}

// Both jobs share one serial queue. The removal was queued first and takes the old section out,
// then the application writes its own. The other way round, the removal would strip the rules just
// applied.
TEST_F(WebsiteDorverTest, OverlappingCleanUpAndApplyRunOneAfterTheOther)
{
    write(layout.hostsFile, kStockHosts + kSection);
    // No helper is installed in this test; the flag keeps the application from asking for consent
    // and sends it to the direct script.
    WebsiteDorver::setHelperInstalledThisLaunch(true);
    launchEngine().removeOrphanedRules();
    loop.runPending(); // the clean-up's removal now waits on the shared rules queue
    const auto dorver = makeDorver();
    RecordedResult applied;
    dorver->applyDorving(example, applied.completion());
    settle();
    EXPECT_EQ(applied.value, true);
    // The clean-up ran first, so the apply's section stays.
    EXPECT_TRUE(read(layout.hostsFile).endsWith(kSection + QLatin1Char('\n')));
}

// Changes one property of the installed helper at a time and expects each change to make it count
// as not current. The first check, with no helper at all, gives false without a console line.
TEST_F(WebsiteDorverTest, HelperIsCurrentOnlyWhenItIsExactlyTheRenderedOneAndSafe)
{
    const auto dorver = makeDorver();
    EXPECT_FALSE(dorver->isHelperCurrent());
    EXPECT_TRUE(console.lines().isEmpty());

    installHelper();
    EXPECT_TRUE(dorver->isHelperCurrent());

    QFile::setPermissions(layout.helperScript, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_FALSE(dorver->isHelperCurrent());
    EXPECT_TRUE(console.lines().isEmpty()); // not executable: silent

    // Executable again, but now writable by the group. The script runs with administrator rights,
    // so a copy that others than its owner can change is refused and has to be installed anew.
    QFile::setPermissions(layout.helperScript,
                          QFile::permissions(layout.helperScript) | QFileDevice::ExeOwner | QFileDevice::WriteGroup);
    EXPECT_FALSE(dorver->isHelperCurrent());
    EXPECT_EQ(console.lines(), QStringList{QStringLiteral("🔄 [WebsiteDorver] Helper script outdated, will reinstall")});

    // Puts back a helper that counts as current, so that each of the next changes is the one thing
    // wrong.
    installHelper();
    // Changes a single digit of the version. The next case leaves the version alone and adds a
    // line at the end, so comparing the version number would not be enough: the whole text has to
    // agree.
    write(layout.helperScript,
          dorver->helperScriptText().replace(QStringLiteral("VERSION=6"), QStringLiteral("VERSION=5")));
    EXPECT_FALSE(dorver->isHelperCurrent());
    installHelper();
    write(layout.helperScript, dorver->helperScriptText() + QStringLiteral("\nid"));
    EXPECT_FALSE(dorver->isHelperCurrent());

    installHelper();
    WebsiteDorverServices otherOwner = services();
    // The file is the one just installed; raising the expected owner by one makes its real owner
    // the wrong one.
    otherOwner.layout.administratorUid = layout.administratorUid + 1;
    EXPECT_FALSE(WebsiteDorver::create(otherOwner)->isHelperCurrent());
}
