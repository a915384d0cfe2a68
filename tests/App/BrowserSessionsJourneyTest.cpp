// Sessions that end with Chromium's and Firefox ESR's tabs on the block page, on the real program
// with its own browser host: the browsers are started from the journey's shell by their commands
// on PATH, with Dorv's extension, after the program put its host's manifests in their folders.
// Their pages come from a web server of the journey's own that answers every name. What the
// tabs show is read from the browsers' own window titles and from what the server served, never
// from the program.

#include "App/JourneySupport.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <iostream>

using namespace std::chrono_literals;

namespace {

// Every page is titled by its own address; each address served is printed with the browser that
// asked for it. Firefox asks through its proxy setting, with the whole address in the request.
const char *const kPageServer = R"(
import html, http.server, sys, threading
served = threading.Lock()
class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        address = self.path if "://" in self.path else "http://" + (self.headers.get("Host") or "") + self.path
        if address.endswith("/favicon.ico"):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = ("<html><head><title>%s</title></head><body>%s</body></html>" % (html.escape(address), html.escape(address))).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        browser = "firefox" if "Firefox/" in (self.headers.get("User-Agent") or "") else "chromium"
        with served:
            sys.stdout.write(browser + " " + address + "\n")
            sys.stdout.flush()
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

class PageServer {
public:
    PageServer()
    {
        m_process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kPageServer)});
        while (m_process.waitForReadyRead(120'000) && !m_process.canReadLine()) {
        }
        m_port = m_process.canReadLine() ? m_process.readLine().trimmed().toInt() : 0;
    }
    ~PageServer()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    int port() const { return m_port; }
    // The "<browser> <address>" lines of every page served so far.
    QStringList served()
    {
        m_process.waitForReadyRead(0);
        while (m_process.canReadLine())
            m_served << QString::fromUtf8(m_process.readLine()).trimmed();
        return m_served;
    }

private:
    QProcess m_process;
    int m_port = 0;
    QStringList m_served;
};

// One browser as the journey started it, and the page of the blocked site its tab shows.
struct JourneyBrowser {
    QString name;
    QStringList windowSearch;
    QString blockedPage;
};

const QString kBlockPageTitle = QStringLiteral("This site is dorved");

// The browser's front tab, as its window's title names it ("<page title> - Chromium",
// "<page title> — Mozilla Firefox").
bool frontTabTitled(Journey &journey, const JourneyBrowser &browser, const QString &title)
{
    const QStringList titles = journey.serverWindowTitles(browser.windowSearch);
    return titles.size() == 1 && titles.first().startsWith(title + QLatin1Char(' '));
}

// The program's main window over the browsers, as a click on its taskbar entry brings it.
void bringMainWindowForward(Journey &journey)
{
    const auto mainWindow = [](const WindowTree &tree) { return tree.windowWithTitle(QStringLiteral("Dorv")); };
    const quint32 window =
        *mainWindow(journey.waitUntil(QStringLiteral("the main window's X window"),
                                      [&](const WindowTree &tree) { return mainWindow(tree).has_value(); }));
    journey.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)});
}

// From home: a session of five minutes, the shortest the duration sheet offers, from the quick
// tile, which keeps the length once chosen. The helper's alert, when it asks, is answered
// "Continue".
void startFiveMinuteQuickSession(Journey &journey)
{
    const ShownItem held =
        journey.holdUntil(journey.waitForNamed(QStringLiteral("macQuickAction.dorvnow")),
                          QStringLiteral("the duration sheet or the running session"), [](const WindowTree &tree) {
                              const auto confirm = tree.shownNamed(QStringLiteral("durationSheet.confirm"));
                              return confirm ? confirm : tree.shownNamed(QStringLiteral("heroCard.timeLeft"));
                          });
    if (held.data.value(QStringLiteral("objectName")).toString() == QStringLiteral("durationSheet.confirm")) {
        journey.click(journey.waitForNamed(QStringLiteral("durationSheet.minutes")));
        journey.click(journey.waitFor(QStringLiteral("5 in the minutes menu"), [](const WindowTree &tree) {
            return tree.shownInPopup(QStringLiteral("QQuickPopup"), QStringLiteral("5"));
        }));
        journey.waitUntil(QStringLiteral("0 hours 5 minutes chosen"), [](const WindowTree &tree) {
            const auto hours = tree.shownNamed(QStringLiteral("durationSheet.hours"));
            const auto minutes = tree.shownNamed(QStringLiteral("durationSheet.minutes"));
            return hours && minutes && tree.textsUnder(*hours).contains(QStringLiteral("0")) &&
                   tree.textsUnder(*minutes).contains(QStringLiteral("5"));
        });
        journey.step(QStringLiteral("five-minutes"));
        journey.click(journey.waitForNamed(QStringLiteral("durationSheet.confirm")));
    }
    if (waitForSessionOrHelperAlert(journey)) {
        journey.clickUntil(
            QStringLiteral("the helper's alert to close"),
            [](const WindowTree &tree) { return tree.widgetRow(QStringLiteral("Continue")); },
            [](const WindowTree &tree) { return !tree.widgetRow(QStringLiteral("Continue")); });
    }
    journey.waitForNamed(QStringLiteral("heroCard.timeLeft"));
}

// The browsers' windows over the program's, for a picture of their tabs.
void raiseBrowsers(Journey &journey, const QList<JourneyBrowser> &browsers)
{
    for (const JourneyBrowser &browser : browsers)
        journey.xdotool(QStringList{QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                    QString::number(journey.waitForServerWindow(browser.windowSearch))});
}

void waitForTabsOnTheBlockPage(Journey &journey, const QList<JourneyBrowser> &browsers)
{
    journey.waitWhileRunning(
        QStringLiteral("each browser's tab on the block page"),
        [&] {
            for (const JourneyBrowser &browser : browsers)
                if (!frontTabTitled(journey, browser, kBlockPageTitle))
                    return false;
            return true;
        },
        4min);
}

// Each browser's tab shows its very page again, asked of the server anew after `since` served
// pages.
void waitForTabsBack(Journey &journey, PageServer &server, const QList<JourneyBrowser> &browsers, qsizetype since,
                     std::chrono::milliseconds patience)
{
    journey.waitWhileRunning(
        QStringLiteral("each browser's tab back on its page"),
        [&] {
            const QStringList served = server.served().mid(since);
            for (const JourneyBrowser &browser : browsers)
                if (!frontTabTitled(journey, browser, browser.blockedPage) ||
                    !served.contains(browser.name + QLatin1Char(' ') + browser.blockedPage))
                    return false;
            return true;
        },
        patience);
}

} // namespace

// A quick session of five minutes sends a tab of each browser to the block page and ends by its
// own timer: the tabs go back to their very pages, and Dorv stays up and starts the next session.
// That one, of the user's own and started from the window the tray brings back, is ended early
// the way the program offers, from Help (neither the session cards nor the tray menu have a stop);
// the last one runs when Dorv is quit from the tray.
TEST(BrowserSessionsJourney, SessionsEndingWithTabsOnTheBlockPageLeaveDorvRunning)
{
    Journey journey(QStringLiteral("browser-sessions"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    for (const char *browser : {"chromium", "firefox-esr"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(browser)).isEmpty())
            GTEST_SKIP() << browser << " is not installed (scripts/setup.sh installs it)";
    }
    PageServer server;
    ASSERT_GT(server.port(), 0) << "the journey's web server did not start";
    const QString port = QString::number(server.port());

    // Both browsers were used before: their folders are there when Dorv starts and writes its
    // host's manifests, Firefox ESR's under the configuration folder as Debian's keeps it.
    const QString config = journey.home().path("config");
    const QString home = journey.home().path("home");
    ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/chromium")));
    ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/mozilla/firefox")));
    // Firefox ESR's profile, with Dorv's add-on added earlier from its file (the sheet's steps: the
    // signature check off), every request through the journey's server, no first-run pages.
    const QString profile = home + QStringLiteral("/firefox-profile");
    ASSERT_TRUE(QDir().mkpath(profile + QStringLiteral("/extensions")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(DORV_BROWSER_EXTENSION "/dorv.xpi"),
                            profile + QStringLiteral("/extensions/dorv@jqv.com.xpi")));
    QByteArray prefs;
    for (const QString &pref : {
             QStringLiteral("xpinstall.signatures.required\", false"),
             QStringLiteral("extensions.autoDisableScopes\", 0"),
             QStringLiteral("extensions.enabledScopes\", 15"),
             QStringLiteral("network.proxy.type\", 1"),
             QStringLiteral("network.proxy.http\", \"127.0.0.1\""),
             QStringLiteral("network.proxy.http_port\", ") + port,
             QStringLiteral("network.proxy.share_proxy_settings\", true"),
             QStringLiteral("network.proxy.ssl\", \"127.0.0.1\""),
             QStringLiteral("network.proxy.ssl_port\", ") + port,
             QStringLiteral("network.proxy.no_proxies_on\", \"\""),
             QStringLiteral("network.proxy.allow_hijacking_localhost\", true"),
             QStringLiteral("network.captive-portal-service.enabled\", false"),
             QStringLiteral("network.connectivity-service.enabled\", false"),
             QStringLiteral("browser.shell.checkDefaultBrowser\", false"),
             QStringLiteral("browser.startup.homepage_override.mstone\", \"ignore\""),
             QStringLiteral("datareporting.policy.dataSubmissionEnabled\", false"),
             QStringLiteral("browser.aboutwelcome.enabled\", false"),
             QStringLiteral("app.update.auto\", false"),
         })
        prefs += "user_pref(\"" + pref.toUtf8() + ");\n";
    ASSERT_TRUE(writeFile(profile + QStringLiteral("/user.js"), prefs));
    // Where its window was left last time: the lower right quarter of the screen.
    ASSERT_TRUE(writeFile(profile + QStringLiteral("/xulstore.json"),
                          R"({"chrome://browser/content/browser.xhtml":{"main-window":)"
                          R"({"screenX":"640","screenY":"400","width":"640","height":"400","sizemode":"normal"}}})"));

    journey.launchToHome();
    {
        SCOPED_TRACE("Dorv's manifests name the host beside the program");
        const QString host =
            QFileInfo(QFileInfo(QStringLiteral(DORV_PROGRAM)).absolutePath() + QStringLiteral("/dorv-browser-host"))
                .canonicalFilePath();
        for (const QString &manifest :
             {config + QStringLiteral("/chromium/NativeMessagingHosts/com.jqv.dorv.browser_host.json"),
              home + QStringLiteral("/.mozilla/native-messaging-hosts/com.jqv.dorv.browser_host.json")}) {
            QFile file(manifest);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << manifest.toStdString();
            EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("path")).toString(), host);
        }
    }

    // The quick tile's two sites, then its session; the browsers come up during it, and its tab
    // watch finds their tabs.
    const QStringList sites{QStringLiteral("example.test"), QStringLiteral("sample.test")};
    journey.clickText(QStringLiteral("Quick dorv"));
    journey.waitForText(QStringLiteral("Add Apps & Websites"));
    for (const QString &site : sites) {
        journey.typeInto(journey.waitForNamed(QStringLiteral("addAppsAndSites.websiteInput")), site);
        journey.key(QStringLiteral("Return"));
        journey.waitForText(site);
    }
    journey.clickText(QStringLiteral("Done"));
    journey.waitUntilTextGone(QStringLiteral("Add Apps & Websites"));
    startFiveMinuteQuickSession(journey);
    const auto sessionStarted = std::chrono::steady_clock::now();
    journey.step(QStringLiteral("timed-session"));

    const QList<JourneyBrowser> browsers{
        {QStringLiteral("chromium"),
         {QStringLiteral("--classname"), QStringLiteral("^chromium$")},
         QStringLiteral("http://example.test:%1/walk/page.html?step=2").arg(port)},
        {QStringLiteral("firefox"),
         {QStringLiteral("--class"), QStringLiteral("^firefox-esr$")},
         QStringLiteral("http://sample.test:%1/walk/page.html?step=3").arg(port)},
    };
    journey.startFromShell(QStringLiteral("exec chromium --no-sandbox --load-extension=" DORV_BROWSER_EXTENSION
                                          "/chromium "
                                          "--disable-features=DisableLoadExtensionCommandLineSwitch --no-first-run "
                                          "--no-default-browser-check --disable-gpu --disable-background-networking "
                                          "--disable-component-update --password-store=basic "
                                          "--host-resolver-rules='MAP *.test 127.0.0.1, MAP * ~NOTFOUND' "
                                          "--window-position=0,400 --window-size=640,400 '%1' 'http://other.test:%2/'")
                               .arg(browsers[0].blockedPage, port));
    journey.startFromShell(QStringLiteral("exec firefox-esr --profile '%1' --no-remote '%2' 'http://second.test:%3/'")
                               .arg(profile, browsers[1].blockedPage, port));
    waitForTabsOnTheBlockPage(journey, browsers);
    raiseBrowsers(journey, browsers);
    std::cout << "[ FIGURE ] session start to both browsers' tabs on the block page "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - sessionStarted).count() << " s"
              << std::endl;
    journey.step(QStringLiteral("tabs-on-the-block-page"));
    const qsizetype servedBeforeTheEnd = server.served().size();

    // Meanwhile, a session of the user's own to start by hand, with the same sites (the timer may
    // end the first one while this is typed).
    bringMainWindowForward(journey);
    journey.click(journey.waitForNamed(QStringLiteral("macQuickAction.addschedule")));
    journey.typeInto(journey.waitForNamed(QStringLiteral("macAddSession.nameField")), QStringLiteral("Reading"));
    journey.clickText(QStringLiteral("Manual"));
    journey.waitForText(QStringLiteral("This session can be started manually from the schedule list."));
    journey.click(journey.waitForNamed(QStringLiteral("macAddSession.openWebsitePickerButton")));
    for (const QString &site : sites) {
        journey.typeInto(journey.waitForNamed(QStringLiteral("macWebsitePicker.input")), site);
        journey.key(QStringLiteral("Return"));
        journey.waitForText(site);
    }
    journey.click(journey.waitForNamed(QStringLiteral("macWebsitePicker.doneButton")));
    journey.waitForText(QStringLiteral("2 Websites"));
    journey.step(QStringLiteral("manual-session-form"));
    journey.click(journey.waitForNamed(QStringLiteral("macAddSession.saveButton")));
    journey.waitUntil(QStringLiteral("the form closed"), [](const WindowTree &tree) {
        return !tree.shownNamed(QStringLiteral("macAddSession.nameField")).has_value();
    });
    journey.waitForText(QStringLiteral("Reading"));

    {
        SCOPED_TRACE("the session's own timer ends it");
        waitForTabsBack(journey, server, browsers, servedBeforeTheEnd, 8min);
        std::cout << "[ FIGURE ] session start to both browsers' tabs back "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - sessionStarted).count()
                  << " s (the session lasts 300 s)" << std::endl;
        EXPECT_TRUE(journey.programOutput().contains(
            QStringLiteral("🛑 [MacDorving] Stopping session 'Mac Quick dorv' (manual: false)")));
        journey.expectAliveFor(10s, QStringLiteral("the timed session's end"));
        raiseBrowsers(journey, browsers);
        journey.step(QStringLiteral("timed-session-ended"));
    }

    {
        SCOPED_TRACE("the next session, started from the window the tray brings back, ended early from Help");
        bringMainWindowForward(journey);
        journey.key(QStringLiteral("alt+F4"));
        journey.waitUntil(QStringLiteral("the main window hidden"),
                          [](const WindowTree &tree) { return !tree.hasWindow(QStringLiteral("Dorv")); });
        journey.chooseFromTrayMenu(QStringLiteral("Open Dorv"));
        journey.rightClick(journey.waitForText(QStringLiteral("Reading")));
        journey.click(journey.waitFor(QStringLiteral("the row menu's Start Session"), [](const WindowTree &tree) {
            return tree.shownInPopup(QStringLiteral("QQuickMenu"), QStringLiteral("Start Session"));
        }));
        journey.waitForNamed(QStringLiteral("heroCard.timeLeft"));
        waitForTabsOnTheBlockPage(journey, browsers);
        raiseBrowsers(journey, browsers);
        journey.step(QStringLiteral("manual-session-tabs-on-the-block-page"));

        bringMainWindowForward(journey);
        journey.click(journey.waitForNamed(QStringLiteral("macMainView.tab.Help")));
        journey.clickText(QStringLiteral("End my focus session early"));
        journey.waitUntil(QStringLiteral("the question why"), [](const WindowTree &tree) {
            return tree.hasItemWithTextContaining(QStringLiteral("what's making you want to end it early?"));
        });
        journey.typeInto(journey.waitForNamed(QStringLiteral("chatView.input")),
                         QStringLiteral("I need to file a report on example.test for work before noon"));
        journey.key(QStringLiteral("Return"));
        journey.waitUntil(QStringLiteral("the once-a-week warning"), [](const WindowTree &tree) {
            return tree.hasItemWithTextContaining(QStringLiteral("Are you sure you want to end"));
        });
        journey.step(QStringLiteral("help-asks-to-confirm"));
        const qsizetype served = server.served().size();
        journey.typeInto(journey.waitForNamed(QStringLiteral("chatView.input")), QStringLiteral("yes"));
        journey.key(QStringLiteral("Return"));
        waitForTabsBack(journey, server, browsers, served, 3min);
        EXPECT_TRUE(journey.programOutput().contains(
            QStringLiteral("🛑 [MacDorving] Stopping session 'Reading' (manual: true)")));
        journey.expectAliveFor(10s, QStringLiteral("the session's early end"));
        bringMainWindowForward(journey);
        journey.waitUntil(QStringLiteral("Help's answer that it ended"), [](const WindowTree &tree) {
            return tree.hasItemWithTextContaining(QStringLiteral("has ended"));
        });
        journey.step(QStringLiteral("ended-from-help"));
    }

    {
        SCOPED_TRACE("a third session runs when Dorv is quit from the tray");
        journey.click(journey.waitForNamed(QStringLiteral("macMainView.tab.Home")));
        startFiveMinuteQuickSession(journey);
        waitForTabsOnTheBlockPage(journey, browsers);
        raiseBrowsers(journey, browsers);
        journey.step(QStringLiteral("third-session-tabs-on-the-block-page"));
        journey.chooseFromTrayMenu(QStringLiteral("Quit Dorv"));
        journey.expectCleanEnd(QStringLiteral("Quit Dorv"));
    }
}
