/*
 * Checks how WebsiteDorver moves open browser tabs off dorved sites and back again. The TabScripts
 * cases call the AppleScript text builders and the osascript outcome logging directly, while the
 * TabRedirectTest cases run whole passes on a simulated Mac. There a pass merely queues its work:
 * scripts and extension calls wait on a redirect queue until runAll(), and the request for
 * automation permission waits on the main loop until runPending(). The tests therefore look at the
 * pending count first, then drain, then compare what ran with the output of the same text
 * builders, whose exact wording the byte-for-byte cases hold fixed.
 */
#include "Platform/Browser/BrowserService.h"
#include "Core/Managers/Support/SimulatedMacFixture.h"

#include <QFile>

namespace {

// The blank in the folder name is percent-encoded already; the expected script carries the %20
// through unchanged and puts # and the domain behind it.
const QString kPage = QStringLiteral("file:///Users/me/Library/Application%20Support/dorv/dorved.html");

const QString kHostOf = QStringLiteral("on hostOf(u)\n"
                                       "    set AppleScript's text item delimiters to \"://\"\n"
                                       "    if (count of text items of u) < 2 then\n"
                                       "        set AppleScript's text item delimiters to \"\"\n"
                                       "        return \"\"\n"
                                       "    end if\n"
                                       "    set h to text item 2 of u\n"
                                       "    repeat with separator in {\"/\", \"?\", \"#\"}\n"
                                       "        set AppleScript's text item delimiters to (separator as text)\n"
                                       "        set h to text item 1 of h\n"
                                       "    end repeat\n"
                                       "    set AppleScript's text item delimiters to \"@\"\n"
                                       "    set h to last text item of h\n"
                                       "    set AppleScript's text item delimiters to \":\"\n"
                                       "    set h to text item 1 of h\n"
                                       "    set AppleScript's text item delimiters to \"\"\n"
                                       "    return h\n"
                                       "end hostOf");

// Stands for a process that did start and then ended with the given status. A launch failure needs
// a ProcessResult made without this helper, and a timeout needs timedOut set on the result
// afterwards.
ProcessResult finished(int status, const QByteArray &error = {})
{
    ProcessResult result;
    result.started = true;
    result.exitStatus = status;
    result.standardError = error;
    return result;
}

} // namespace

TEST(TabScripts, ChromiumRedirectScriptIsByteForByte)
{
    // Two domains show the list syntax and its order. The domain put behind # is the one that
    // matched, and "exit repeat" stops at the first match, so a tab is sent away once even if
    // several entries fit it.
    EXPECT_EQ(WebsiteDorver::chromiumRedirectScriptText(QStringLiteral("Google Chrome"),
                                                        {QStringLiteral("example.com"), QStringLiteral("news.example")},
                                                        kPage),
              QStringLiteral("tell application \"Google Chrome\"\n"
                             "    set dorvedDomains to {\"example.com\", \"news.example\"}\n"
                             "    repeat with w in windows\n"
                             "        set tabCount to 0\n"
                             "        try\n"
                             "            set tabCount to count of tabs of w\n"
                             "        end try\n"
                             "        repeat with i from 1 to tabCount\n"
                             "            try\n"
                             "                set t to tab i of w\n"
                             "                set u to URL of t\n"
                             "                if u does not contain \"dorved.html\" then\n"
                             "                    set h to my hostOf(u)\n"
                             "                    repeat with d in dorvedDomains\n"
                             "                        set dd to d as text\n"
                             "                        if h is dd or h ends with (\".\" & dd) then\n"
                             "                            set URL of t to "
                             "\"file:///Users/me/Library/Application%20Support/dorv/dorved.html#\" & dd\n"
                             "                            exit repeat\n"
                             "                        end if\n"
                             "                    end repeat\n"
                             "                end if\n"
                             "            end try\n"
                             "        end repeat\n"
                             "    end repeat\n"
                             "end tell\n"
                             "\n") +
                  kHostOf);
}

// Without a page there is nowhere to send a tab, so a matching Safari tab is given its own address
// again, which makes it load anew while the rules are in force. The Safari script also tests for
// "missing value", since a tab there may have no address to compare.
TEST(TabScripts, SafariRedirectScriptWithoutPageSendsTabsToTheirOwnAddress)
{
    EXPECT_EQ(WebsiteDorver::safariRedirectScriptText({QStringLiteral("example.com")}, std::nullopt),
              QStringLiteral("tell application \"Safari\"\n"
                             "    set dorvedDomains to {\"example.com\"}\n"
                             "    repeat with w in windows\n"
                             "        set tabCount to 0\n"
                             "        try\n"
                             "            set tabCount to count of tabs of w\n"
                             "        end try\n"
                             "        repeat with i from 1 to tabCount\n"
                             "            try\n"
                             "                set t to tab i of w\n"
                             "                set u to URL of t\n"
                             "                if u is not missing value and u does not contain \"dorved.html\" then\n"
                             "                    set h to my hostOf(u)\n"
                             "                    repeat with d in dorvedDomains\n"
                             "                        set dd to d as text\n"
                             "                        if h is dd or h ends with (\".\" & dd) then\n"
                             "                            set URL of t to u\n"
                             "                            exit repeat\n"
                             "                        end if\n"
                             "                    end repeat\n"
                             "                end if\n"
                             "            end try\n"
                             "        end repeat\n"
                             "    end repeat\n"
                             "end tell\n"
                             "\n") +
                  kHostOf);
    // The Chromium form uses the tab's reload command where Safari's sets the address. The line
    // feed and the blanks in the searched text make sure that it is a line of its own at the depth
    // of the innermost "if".
    EXPECT_TRUE(
        WebsiteDorver::chromiumRedirectScriptText(QStringLiteral("Arc"), {QStringLiteral("a.com")}, std::nullopt)
            .contains(QStringLiteral("\n                            tell t to reload\n")));
}

// The address ends up inside an AppleScript string literal, where a bare quotation mark would end
// the literal early and a bare backslash would start an escape.
TEST(TabScripts, PageAddressIsEscapedForAppleScript)
{
    const QString script = WebsiteDorver::chromiumRedirectScriptText(
        QStringLiteral("Vivaldi"), {QStringLiteral("a.com")}, QStringLiteral("file:///x\"y\\z/dorved.html"));
    // Two layers of escaping meet here: after C++ has read the literal, the script holds x\"y\\z,
    // which AppleScript reads back as x"y\z, the address that was passed in.
    EXPECT_TRUE(script.contains(QStringLiteral("set URL of t to \"file:///x\\\"y\\\\z/dorved.html#\" & dd\n")));
}

TEST(TabScripts, RestoreScriptIsByteForByte)
{
    EXPECT_EQ(WebsiteDorver::restoreScriptText(QStringLiteral("Microsoft Edge")),
              QStringLiteral("tell application \"Microsoft Edge\"\n"
                             "    repeat with w in windows\n"
                             "        set tabCount to 0\n"
                             "        try\n"
                             "            set tabCount to count of tabs of w\n"
                             "        end try\n"
                             "        repeat with i from 1 to tabCount\n"
                             "            try\n"
                             "                set t to tab i of w\n"
                             "                set u to URL of t\n"
                             "                if u contains \"dorved.html#\" then\n"
                             "                    set AppleScript's text item delimiters to \"dorved.html#\"\n"
                             "                    set origin to text item 2 of u\n"
                             "                    set AppleScript's text item delimiters to \"\"\n"
                             "                    -- Fragment is normally a bare domain; a full URL means the\n"
                             "                    -- tab was dorved by an older build that stashed it verbatim.\n"
                             "                    if origin starts with \"http\" then\n"
                             "                        set URL of t to origin\n"
                             "                    else\n"
                             "                        set URL of t to \"https://\" & origin\n"
                             "                    end if\n"
                             "                end if\n"
                             "            end try\n"
                             "        end repeat\n"
                             "    end repeat\n"
                             "end tell"));
}

class TabRedirectTest : public SimulatedMacTest {
protected:
    QString pageAddress() const
    {
        // The application-support folder's name holds a blank.
        return QStringLiteral("file://") +
               QString(*paths->applicationSupportDirectory()).replace(QLatin1Char(' '), QStringLiteral("%20")) +
               QStringLiteral("/dorv/dorved.html");
    }
};

// A browser gets a script when it is both running and granted. Brave runs without a grant and
// Vivaldi has a grant but does not run, which leaves Safari and Chrome.
TEST_F(TabRedirectTest, RedirectsOnlyRunningGrantedBrowsersOneScriptAtATime)
{
    workspace.addRunning(QStringLiteral("com.apple.Safari"), QStringLiteral("Safari"));
    workspace.addRunning(QStringLiteral("com.brave.Browser"), QStringLiteral("Brave Browser"));
    workspace.addRunning(QStringLiteral("com.google.Chrome"), QStringLiteral("Google Chrome"));
    granted = {QStringLiteral("com.apple.Safari"), QStringLiteral("com.google.Chrome"),
               QStringLiteral("com.vivaldi.Vivaldi")};
    const auto dorver = makeDorver();
    // The three entries come down to one domain: case is ignored, so the first two are the same
    // name, and the third holds a blank and is dropped with a warning. The scripts compared below
    // therefore list example.com once.
    dorver->redirectOpenTabs(
        {QStringLiteral("Example.com"), QStringLiteral("example.com"), QStringLiteral("bad domain")});

    EXPECT_EQ(dorver->pendingRedirectScripts(), 2);
    // The page is on disk when redirectOpenTabs() returns, before a script has run, so that no tab
    // can be sent to a file that is not there yet.
    EXPECT_TRUE(QFile::exists(*paths->applicationSupportDirectory() + QStringLiteral("/dorv/dorved.html")));
    EXPECT_TRUE(automationRequests.isEmpty()); // asked on the next turn of the main loop
    loop.runPending();
    ASSERT_EQ(automationRequests.size(), 1);
    // A single request carries six browsers, among them Edge and Arc, which are neither running
    // nor granted here. The comparison is of ordered lists, so a change in the order fails too.
    EXPECT_EQ(automationRequests.first(),
              (QStringList{QStringLiteral("com.apple.Safari"), QStringLiteral("com.google.Chrome"),
                           QStringLiteral("com.microsoft.edgemac"), QStringLiteral("com.vivaldi.Vivaldi"),
                           QStringLiteral("company.thebrowser.Browser"), QStringLiteral("com.brave.Browser")}));
    EXPECT_TRUE(console.contains(QStringLiteral("⚠️ [WebsiteDorver] Skipping invalid domain: \"bad domain\"")));

    // While scripts of a pass are pending, further passes do nothing.
    dorver->redirectOpenTabs({QStringLiteral("example.com")});
    // Turning the loop once more gives a second request the chance to show up, had the ignored
    // pass posted one.
    loop.runPending();
    EXPECT_EQ(automationRequests.size(), 1);

    ASSERT_EQ(redirectQueues.size(), 1u);
    EXPECT_EQ(redirectQueues.front()->label(), QStringLiteral("com.jqv.dorv.tabRedirect"));
    // Draining the queue is what brings the pending count back to 0, and with that the next pass
    // is let through again.
    EXPECT_EQ(redirectQueues.front()->runAll(), 2);
    EXPECT_EQ(dorver->pendingRedirectScripts(), 0);
    const auto ran = scripts.scripts();
    ASSERT_EQ(ran.size(), 2u);
    // Chrome's script runs before Safari's although Safari was added to the workspace first, so
    // the order does not follow that of the running applications.
    EXPECT_EQ(ran[0], WebsiteDorver::chromiumRedirectScriptText(QStringLiteral("Google Chrome"),
                                                                {QStringLiteral("example.com")}, pageAddress()));
    EXPECT_EQ(ran[1], WebsiteDorver::safariRedirectScriptText({QStringLiteral("example.com")}, pageAddress()));
    // Ten seconds for a script; as the scripts share one queue, a browser that does not answer
    // would otherwise hold up those behind it.
    EXPECT_EQ(scripts.timeLimits().front(), std::chrono::milliseconds(10000));

    // With nothing pending any more, the same call that was ignored above queues two scripts
    // again.
    dorver->redirectOpenTabs({QStringLiteral("example.com")});
    EXPECT_EQ(dorver->pendingRedirectScripts(), 2);
    // The first pass logged "bad domain" once; the two later ones name example.com alone and so
    // add no line.
    EXPECT_EQ(console.lines().filter(QStringLiteral("Skipping invalid domain")).size(), 1);
}

// The browser runs and is granted, so the names are the one reason for the pass to do nothing. An
// entry with a path and an empty entry are both refused, which leaves the same as the empty list:
// no page, no request, no script.
TEST_F(TabRedirectTest, NothingValidToRedirectWritesNoPageAndAsksNothing)
{
    workspace.addRunning(QStringLiteral("com.google.Chrome"));
    granted = {QStringLiteral("com.google.Chrome")};
    const auto dorver = makeDorver();
    dorver->redirectOpenTabs({});
    dorver->redirectOpenTabs({QStringLiteral("example.com/path"), QStringLiteral("")});
    // The request for permission would come on a turn of the main loop, so the loop has to turn
    // before its absence says anything.
    loop.runPending();
    EXPECT_FALSE(QFile::exists(*paths->applicationSupportDirectory() + QStringLiteral("/dorv/dorved.html")));
    EXPECT_TRUE(automationRequests.isEmpty());
    EXPECT_EQ(dorver->pendingRedirectScripts(), 0);
}

// With no application-support folder there is no place for the page, and the pass falls back to
// the builder's form without an address instead of giving up.
TEST_F(TabRedirectTest, WithoutAPageTabsAreReloaded)
{
    paths->setHasApplicationSupport(false);
    workspace.addRunning(QStringLiteral("company.thebrowser.Browser"));
    granted = {QStringLiteral("company.thebrowser.Browser")};
    const auto dorver = makeDorver();
    dorver->redirectOpenTabs({QStringLiteral("example.com")});
    redirectQueues.front()->runAll();
    ASSERT_EQ(scripts.scripts().size(), 1u);
    // The browser was added by its identifier alone, yet the script has to address it as "Arc".
    EXPECT_EQ(scripts.scripts().front(), WebsiteDorver::chromiumRedirectScriptText(
                                             QStringLiteral("Arc"), {QStringLiteral("example.com")}, std::nullopt));
}

// A second redirect pass is ignored while scripts are pending, but a restore is not: it queues
// behind them. Were it dropped, the redirects still waiting would run afterwards and leave their
// tabs on the page with nothing to bring them back.
TEST_F(TabRedirectTest, RestoringQueuesBehindPendingScriptsForEveryRunningGrantedBrowser)
{
    const QStringList all{QStringLiteral("com.google.Chrome"),          QStringLiteral("com.brave.Browser"),
                          QStringLiteral("com.microsoft.edgemac"),      QStringLiteral("com.vivaldi.Vivaldi"),
                          QStringLiteral("company.thebrowser.Browser"), QStringLiteral("com.apple.Safari")};
    for (const QString &identifier : all) {
        workspace.addRunning(identifier);
        granted.insert(identifier);
    }
    const auto dorver = makeDorver();
    dorver->redirectOpenTabs({QStringLiteral("example.com")});
    dorver->restoreRedirectedTabs();
    // Six redirects and six restores, as each of the six browsers is running and granted.
    EXPECT_EQ(dorver->pendingRedirectScripts(), 12);
    redirectQueues.front()->runAll();
    const auto ran = scripts.scripts();
    ASSERT_EQ(ran.size(), 12u);
    const QStringList names{
        QStringLiteral("Google Chrome"), QStringLiteral("Brave Browser"), QStringLiteral("Microsoft Edge"),
        QStringLiteral("Vivaldi"),       QStringLiteral("Arc"),           QStringLiteral("Safari")};
    // The first six entries are the redirects, so the restores start at index 6: ran[6] is
    // Chrome's and ran[11] is Safari's. The names are in the order in which the scripts must run.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(ran[size_t(6 + i)], WebsiteDorver::restoreScriptText(names[i]));
}

// Quitting may destroy the WebsiteDorver while a restore still waits, and the tabs must come back
// all the same. The queued work must therefore hold what it needs by itself.
TEST_F(TabRedirectTest, ScriptsOutliveTheirWebsiteDorver)
{
    workspace.addRunning(QStringLiteral("com.apple.Safari"));
    granted = {QStringLiteral("com.apple.Safari")};
    auto dorver = makeDorver();
    dorver->restoreRedirectedTabs();
    dorver.reset();
    EXPECT_EQ(redirectQueues.front()->runAll(), 1);
    EXPECT_EQ(scripts.scripts().size(), 1u);
    // Gives anything the script posted to the main loop its turn after the object is gone; such
    // work must not reach back into it.
    loop.runPending();
}

// The queued results are handed out in order, one to a run. Five runs give four lines, since a run
// that ended with status 0 logs nothing, even when it wrote to its error output.
TEST(TabScripts, ScriptOutcomesAreLogged)
{
    ConsoleRecorder console;
    SimulatedScriptRunner scripts;
    // Left as constructed, without going through finished(), so it counts as a launch that failed;
    // the reason in the log then comes from errorString.
    ProcessResult notStarted;
    notStarted.errorString = QStringLiteral("No such file or directory");
    scripts.queueResult(notStarted);
    ProcessResult hung = finished(-1);
    // The timeout decides the message: the status of -1 set beside it does not appear in the log.
    hung.timedOut = true;
    scripts.queueResult(hung);
    // The blanks in front and the line feed at the end are trimmed before the text goes into the
    // log line.
    scripts.queueResult(finished(1, "  execution error: Not authorised to send Apple events to Safari. (-1743)\n"));
    // These two bytes are not valid UTF-8, so there is no text to show and the log says "unknown".
    scripts.queueResult(finished(1, "\xff\xfe"));
    scripts.queueResult(finished(0, "ignored"));
    for (int i = 0; i < 5; ++i)
        WebsiteDorver::runOsascript(scripts, QStringLiteral("script"), QStringLiteral("Safari"));
    EXPECT_EQ(
        console.lines(),
        (QStringList{
            QStringLiteral("⚠️ [WebsiteDorver] osascript launch failed for Safari: No such file or directory"),
            QStringLiteral("⚠️ [WebsiteDorver] Tab redirect for Safari timed out — killed osascript"),
            QStringLiteral("⚠️ [WebsiteDorver] Tab redirect for Safari failed: execution error: Not "
                           "authorised to send Apple events to Safari. (-1743)"),
            QStringLiteral("⚠️ [WebsiteDorver] Tab redirect for Safari failed: unknown")}));
}

// Once a browser service is set, a pass goes to the browsers connected to it rather than to
// AppleScript. That is why no script runs and no automation permission is asked, while the queue
// and the pending count work as they do for scripts.
TEST_F(TabRedirectTest, ExtensionBrowsersAreSentThroughTheirExtensionOneCallAtATime)
{
    SimulatedBrowserService browsers;
    browsers.connect(QStringLiteral("chromium"), QStringLiteral("chromium"));
    browsers.connect(QStringLiteral("firefox-esr"), QStringLiteral("firefox"));
    // The first tab matches example.com as a subdomain and must move; the second, on other.org,
    // must stay where it is.
    browsers.setWindows(QStringLiteral("chromium"),
                        {BrowserProtocol::Window{1, true, QRect(), {{1, true, QStringLiteral("https://www.example.com/a"), {}},
                                                                  {2, false, QStringLiteral("https://other.org/"), {}}}}});
    // A failing browser is still called and still counts as run. Its failure ends in one log line
    // and does not keep the other browser from being served.
    browsers.setFailing(QStringLiteral("firefox-esr"), true);
    // A browser that is installed without the extension is never driven, nor asked.
    workspace.addRunning(QStringLiteral("google-chrome"));
    WebsiteDorverServices s = services();
    s.browsers = &browsers;
    const auto dorver = WebsiteDorver::create(s);
    dorver->redirectOpenTabs({QStringLiteral("example.com")});
    EXPECT_EQ(dorver->pendingRedirectScripts(), 2);
    // Two calls are pending, so this pass is ignored; otherwise the list of calls below would name
    // each browser twice.
    dorver->redirectOpenTabs({QStringLiteral("example.com")});
    ASSERT_EQ(redirectQueues.size(), 1u);
    EXPECT_EQ(redirectQueues.front()->runAll(), 2);
    EXPECT_EQ(browsers.calls(), (QStringList{QStringLiteral("redirect chromium example.com"),
                                             QStringLiteral("redirect firefox-esr example.com")}));
    // The extension has a page of its own, but the form is the same as with the file: the domain
    // stands behind the #, where the restore finds it.
    EXPECT_EQ(browsers.currentWindows(QStringLiteral("chromium"))[0].tabs[0].url,
              QStringLiteral("chrome-extension://dorv/dorved.html#example.com"));
    EXPECT_EQ(browsers.currentWindows(QStringLiteral("chromium"))[0].tabs[1].url, QStringLiteral("https://other.org/"));
    EXPECT_TRUE(console.contains(
        QStringLiteral("⚠️ [WebsiteDorver] Tab redirect for firefox-esr failed: the browser's extension did not answer")));
    EXPECT_TRUE(scripts.scripts().empty());
    loop.runPending();
    EXPECT_TRUE(automationRequests.isEmpty());

    dorver->restoreRedirectedTabs();
    EXPECT_EQ(redirectQueues.front()->runAll(), 2);
    EXPECT_EQ(browsers.currentWindows(QStringLiteral("chromium"))[0].tabs[0].url, QStringLiteral("https://example.com"));
    EXPECT_TRUE(scripts.scripts().empty());
}

// The tab watch asks every second or two. With no browser connected a pass drives nothing, writes
// no page and asks nothing; the next pass with a browser connected sends it the names.
TEST_F(TabRedirectTest, NoConnectedBrowserMeansAPassDoesNothingUntilOneConnects)
{
    SimulatedBrowserService browsers;
    // Chrome is running and granted, so without a browser service it would get a script. The empty
    // script list below shows that setting the service alone turns that path off, even with no
    // browser connected to it.
    workspace.addRunning(QStringLiteral("com.google.Chrome"));
    granted = {QStringLiteral("com.google.Chrome")};
    WebsiteDorverServices s = services();
    s.browsers = &browsers;
    const auto dorver = WebsiteDorver::create(s);
    const QStringList domains{QStringLiteral("example.com"), QStringLiteral("bad domain")};
    dorver->redirectOpenTabs(domains);
    loop.runPending();
    EXPECT_EQ(dorver->pendingRedirectScripts(), 0);
    // The redirect queue may not have been made yet, as nothing needed it. Either state is
    // accepted, provided that no work is waiting.
    EXPECT_TRUE(redirectQueues.empty() || redirectQueues.front()->runAll() == 0);
    EXPECT_TRUE(browsers.calls().isEmpty());
    EXPECT_TRUE(scripts.scripts().empty());
    EXPECT_TRUE(automationRequests.isEmpty());
    EXPECT_FALSE(QFile::exists(*paths->applicationSupportDirectory() + QStringLiteral("/dorv/dorved.html")));

    // Connecting is enough: the same object with the same list now queues one call, so the idle
    // pass before must not have left anything behind that blocks the next.
    browsers.connect(QStringLiteral("chromium"), QStringLiteral("chromium"));
    dorver->redirectOpenTabs(domains);
    EXPECT_EQ(dorver->pendingRedirectScripts(), 1);
    ASSERT_EQ(redirectQueues.size(), 1u);
    EXPECT_EQ(redirectQueues.front()->runAll(), 1);
    EXPECT_EQ(browsers.calls(), QStringList{QStringLiteral("redirect chromium example.com")});
    // Holds whichever of the two passes logged the entry; the test does not settle that.
    EXPECT_TRUE(console.contains(QStringLiteral("⚠️ [WebsiteDorver] Skipping invalid domain: \"bad domain\"")));
    EXPECT_TRUE(scripts.scripts().empty());
}
