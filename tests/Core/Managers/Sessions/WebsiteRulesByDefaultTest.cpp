/*
 * Checks that website blocking is applied to this computer by default, and that a session which
 * cannot block websites still starts and says why. First comes the choice between the real and the
 * simulated system, made from preferences, an environment value and the program's arguments. The
 * other tests write a small shell script in place of pkexec, start one website session through the
 * real runner, and read the outcome from the hosts file, the alerts, the console and the engine's
 * explanation. Settings such as the answer to the first alert must be in place before startWith(),
 * which runs the whole attempt.
 */
#include "Core/Managers/Support/EngineTestSupport.h"
#include "Core/Managers/Support/SimulatedMacFixture.h"

#include "Core/Managers/Sessions/SessionEngineServices.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/WebsiteRulesChoice.h"

#include <QFile>
#include <algorithm>

using namespace enginetest;

namespace {

TEST(WebsiteRulesChoice, AFreshSettingsStoreBlocksOnThisComputerUnlessTheUserOrTheDeveloperSwitchSaysOtherwise)
{
    struct Case {
        const char *name;
        // Empty means that the key is absent, which must differ from a stored false.
        std::optional<bool> stored;
        QString variable;
        QStringList arguments;
        bool onThisSystem;
    };
    const QStringList plain{QStringLiteral("dorv")};
    // Rules apply by default and when stored as on; a stored off is respected. The variable
    // switches them off when set to "1", while an empty text, "0" and "false" leave them on. The
    // command-line option switches them off as well.
    const Case cases[] = {
        {"nothing stored", std::nullopt, QString(), plain, true},
        {"stored on", true, QString(), plain, true},
        {"an existing user's off", false, QString(), plain, false},
        {"variable set", std::nullopt, QStringLiteral("1"), plain, false},
        {"variable off", std::nullopt, QStringLiteral("0"), plain, true},
        {"variable false", true, QStringLiteral("false"), plain, true},
        {"option", std::nullopt, QString(), {QStringLiteral("dorv"), QStringLiteral("--simulated-system")}, false},
    };
    for (const Case &c : cases) {
        MemoryPreferences preferences;
        // The key is written only if the case has a value, so that the default for a missing key
        // is really exercised.
        if (c.stored)
            preferences.setBool(QStringLiteral("WebsiteRulesOnThisSystem"), *c.stored);
        EXPECT_EQ(WebsiteRulesChoice::useThisSystem(preferences, c.variable, c.arguments), c.onThisSystem) << c.name;
    }
}

// A fresh machine (no helper yet) on the simulated system, driven as the real one: the engine as
// the program builds it, its administrator scripts through the pkexec runner, with a stand-in
// pkexec that runs the command, is dismissed, finds no polkit agent (nor a terminal for its own
// textual one), finds no polkit service at all (no system bus), or is missing.
class WebsiteRulesByDefaultTest : public SimulatedMacTest {
public:
    enum class Pkexec { Runs, Dismissed, NoAgent, NoTerminalForAgent, NoPolkitService, Missing };

protected:
    void SetUp() override
    {
        SimulatedMacTest::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so it has to be checked
        // here before its members are used.
        if (HasFatalFailure())
            return;
        // The hosts file starts with an ordinary entry and no section of this program, so a
        // section found later was written during the test.
        write(layout.hostsFile, QStringLiteral("127.0.0.1\tlocalhost\n"));
        // "Administrator Access Required": Continue; the failure alert: Not Now.
        alerts.setDefaultAnswerer([this](const Alert &alert) {
            // An answer is a button index: 0 continues and 1 declines. For other alerts the last
            // button is chosen, which is "Not Now" or the lone "OK", so "Try Again" is never
            // pressed and a failing attempt cannot repeat without end.
            if (alert.messageText == QLatin1String("Administrator Access Required"))
                return continueToHelper ? 0 : 1;
            return int(alert.buttons.size()) - 1;
        });
    }

    void TearDown() override
    {
        // The engine goes first, and settle() then runs the work it left queued while the
        // simulated system still exists.
        engine.reset();
        settle();
        SimulatedMacTest::TearDown();
    }

    void startWith(Pkexec behaviour)
    {
        // The runner gets this path in every case; for Missing no file is written there, so the
        // program is not found.
        const QString program = folder.file(QStringLiteral("bin/pkexec"));
        if (behaviour != Pkexec::Missing) {
            // Replaces the script with the command it was given, so the command's own exit code
            // and output are what the runner sees.
            QString body = QStringLiteral("exec \"$@\"\n");
            if (behaviour == Pkexec::Dismissed)
                body = QStringLiteral("echo 'Error executing command as another user: Request dismissed'\nexit 126\n");
            // This case and the two below all exit with 127, so the code alone cannot tell them
            // apart and the printed message has to.
            if (behaviour == Pkexec::NoAgent)
                body = QStringLiteral(
                    "echo 'Error executing command as another user: No authentication agent found.'\nexit 127\n");
            // The sequence after /dev/tty closes the shell's quoted text, adds a literal quote and
            // opens the text again, so the message keeps its own quote mark.
            if (behaviour == Pkexec::NoTerminalForAgent)
                body = QStringLiteral("echo 'Error creating textual authentication agent: Error opening current "
                                      "controlling terminal for the process (`/dev/tty'\\''): No such device or "
                                      "address' >&2\nexit 127\n");
            if (behaviour == Pkexec::NoPolkitService)
                body = QStringLiteral("echo 'Error getting authority: Error initializing authority: Could not connect: "
                                      "No such file or directory' >&2\nexit 127\n");
            write(program, QStringLiteral("#!/bin/sh\n") + body);
            // Without the execute permission the script could not be started, and each case would
            // look like a broken pkexec.
            QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        pkexec = std::make_unique<PkexecAdministratorScriptRunner>(processes, program);
        administratorInUse = pkexec.get();
        engine = makeEngine(store, std::make_unique<SimulatedAppBlocker>(apps), mainQueue);
        // The session names a website and no apps, so the outcome depends on the website rules
        // alone.
        engine->startSession(makeSession(clock.now(), 600, {}, {QStringLiteral("example.com")}),
                             QStringLiteral("Focus"));
        settle();
    }

    bool hostsHasSection() const { return read(layout.hostsFile).contains(QStringLiteral("# BEGIN DORV DORV")); }

    bool continueToHelper = true;
    // The runner, the store and the queue are declared before the engine that uses them, so they
    // are destroyed after it.
    std::unique_ptr<PkexecAdministratorScriptRunner> pkexec;
    MemorySessionStore store;
    std::shared_ptr<AppBlockerState> apps = std::make_shared<AppBlockerState>();
    MainLoopSerialQueue mainQueue{loop, QStringLiteral("com.jqv.dorv.websiteRules")};
    std::unique_ptr<MacDorvingManager> engine;
};

TEST_F(WebsiteRulesByDefaultTest, TheFirstSessionInstallsTheHelperThroughPkexecAndBlocks)
{
    startWith(Pkexec::Runs);
    // Stops the test if no alert was shown, since front() on an empty list would be invalid.
    ASSERT_FALSE(alerts.shown().empty());
    EXPECT_EQ(alerts.shown().front().messageText, QStringLiteral("Administrator Access Required"));
    EXPECT_TRUE(hostsHasSection());
    EXPECT_TRUE(read(layout.hostsFile).contains(QStringLiteral("0.0.0.0\texample.com\n")));
    EXPECT_TRUE(QFile::exists(layout.helperScript));
    // An empty text is how the engine reports that nothing keeps websites from being blocked.
    EXPECT_EQ(engine->websitesNotBlockedText(), QString());
    EXPECT_TRUE(console.contains(QStringLiteral("✅ [MacDorving] Websites dorved successfully via firewall")));
}

// A row sets how pkexec behaves, whether the first alert is accepted and whether pfctl fails. The
// text is compared as a beginning only, so a row may leave out a variable ending.
struct WebsiteRulesFailureCase {
    const char *name;
    WebsiteRulesByDefaultTest::Pkexec pkexec;
    bool continueToHelper;
    bool pfctlFails;
    const char *text;
    // The failure alert's buttons: "Try Again" only where a password prompt can appear.
    QStringList alertButtons;
};

class WebsiteRulesFailureTest : public WebsiteRulesByDefaultTest,
                                public ::testing::WithParamInterface<WebsiteRulesFailureCase> {};

TEST_P(WebsiteRulesFailureTest, TheSessionStartsAndSaysWhyWebsitesAreNotBlocked)
{
    const WebsiteRulesFailureCase &c = GetParam();
    continueToHelper = c.continueToHelper;
    // The presence of this file is what makes the simulated pfctl fail; its content is empty. It
    // has to be there before startWith() runs the helper.
    if (c.pfctlFails)
        write(root + QStringLiteral("/var/db/pfctl-fails"), QString());
    startWith(c.pkexec);

    // Failing to block websites must not cost the user the session itself.
    EXPECT_EQ(engine->sessionCount(), 1);
    const QString text = engine->websitesNotBlockedText();
    EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.text))) << text.toStdString();
    EXPECT_TRUE(console.contains(QStringLiteral("⚠️ [MacDorving] ") + text));
    EXPECT_FALSE(console.containsSubstring(QStringLiteral("Websites dorved successfully")));
    // When pfctl fails the helper has already been allowed to run, so the hosts file is checked
    // only in the cases where it never got that far.
    if (!c.pfctlFails) {
        EXPECT_FALSE(hostsHasSection());
    }
    const auto shown = alerts.shown();
    // Searched by title, because the request for administrator access can come before it and its
    // position is not fixed.
    const auto failure = std::find_if(shown.begin(), shown.end(), [](const Alert &alert) {
        return alert.messageText == QLatin1String("Websites Are Not Being Dorved");
    });
    ASSERT_NE(failure, shown.end());
    EXPECT_EQ(failure->buttons, c.alertButtons);
    // The advice to enter the password again must appear exactly when the "Try Again" button does;
    // either one alone would mislead the user.
    EXPECT_EQ(failure->informativeText.contains(QLatin1String("Try again to enter your password")),
              c.alertButtons.contains(QLatin1String("Try Again")))
        << failure->informativeText.toStdString();
}

using RulesPkexec = WebsiteRulesByDefaultTest::Pkexec;
const QStringList tryAgain{QStringLiteral("Try Again"), QStringLiteral("Not Now")};
const QStringList onlyOk{QStringLiteral("OK")};
// Shared by two rows: a missing agent and a textual agent without a terminal have the same remedy
// for the user.
const char *const noPrompt = "Websites are not blocked: no password prompt can be shown here, as no polkit "
                             "authentication agent is running: install and start one (such as lxpolkit or "
                             "mate-polkit), then try again.";
const char *const noPolkitService = "Websites are not blocked: no password prompt can be shown here, as the polkit "
                                    "service is not running on this computer (there is no system bus or polkitd): "
                                    "install polkitd and start it, then try again.";
// Trying again is offered where a second attempt could end differently: a dismissed prompt, a
// declined alert or a refusing helper. Where pkexec, an agent or the polkit service is missing,
// something must be installed or started first, so the alert has only "OK".
INSTANTIATE_TEST_SUITE_P(
    Failures, WebsiteRulesFailureTest,
    ::testing::Values(
        WebsiteRulesFailureCase{"NoPkexec", RulesPkexec::Missing, true, false,
                    "Websites are not blocked: pkexec is not installed on this computer.", onlyOk},
        WebsiteRulesFailureCase{"PromptDismissed", RulesPkexec::Dismissed, true, false,
                    "Websites are not blocked: the administrator password was not entered.", tryAgain},
        WebsiteRulesFailureCase{"NoPolkitAgent", RulesPkexec::NoAgent, true, false, noPrompt, onlyOk},
        WebsiteRulesFailureCase{"NoTerminalForTheTextualAgent", RulesPkexec::NoTerminalForAgent, true, false, noPrompt,
                                onlyOk},
        WebsiteRulesFailureCase{"NoPolkitService", RulesPkexec::NoPolkitService, true, false, noPolkitService, onlyOk},
        WebsiteRulesFailureCase{"AlertCancelled", RulesPkexec::Runs, false, false,
                    "Websites are not blocked: administrator access was not granted.", tryAgain},
        WebsiteRulesFailureCase{"HelperRefuses", RulesPkexec::Runs, true, true, "Websites are not blocked: the website helper refused", tryAgain}),
    [](const ::testing::TestParamInfo<WebsiteRulesFailureCase> &info) { return std::string(info.param.name); });

} // namespace
