// Sending browser tabs on blocked sites to the block page, and back.
#include "Core/Managers/Enforcement/WebsiteDorver.h"

#include "Core/Managers/Enforcement/WebsiteDorverInternal.h"
#include "Platform/Browser/BrowserService.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/System/ScriptQuoting.h"
#include "Platform/System/ScriptRunner.h"

#include <QStringDecoder>
#include <QUrl>

namespace {

// The bundle identifier is what gets compared with the granted and running sets, while the
// application name goes into the script's tell line and the log messages.
struct Browser {
    QString bundleIdentifier;
    QString applicationName;
};

// These browsers share one redirect script, which differs from Safari's in its URL check and in
// what it does when there is no block page.
const QList<Browser> kChromiumBrowsers{
    {QStringLiteral("com.google.Chrome"), QStringLiteral("Google Chrome")},
    {QStringLiteral("com.brave.Browser"), QStringLiteral("Brave Browser")},
    {QStringLiteral("com.microsoft.edgemac"), QStringLiteral("Microsoft Edge")},
    {QStringLiteral("com.vivaldi.Vivaldi"), QStringLiteral("Vivaldi")},
    {QStringLiteral("company.thebrowser.Browser"), QStringLiteral("Arc")},
};
const Browser kSafari{QStringLiteral("com.apple.Safari"), QStringLiteral("Safari")};

// Must hold the same identifiers as kChromiumBrowsers plus kSafari: a browser added there but not
// here would be scripted only if granted, yet never be part of the request.
const QStringList kAutomationRequestList{
    QStringLiteral("com.apple.Safari"),           QStringLiteral("com.google.Chrome"),
    QStringLiteral("com.microsoft.edgemac"),      QStringLiteral("com.vivaldi.Vivaldi"),
    QStringLiteral("company.thebrowser.Browser"), QStringLiteral("com.brave.Browser")};

// Applies to each script run or extension request separately, not to a whole pass over the
// browsers.
constexpr auto kScriptTimeLimit = std::chrono::seconds(10);

QString quotedAppleScriptString(const QString &text)
{
    // The outer quotes go on after escaping; the other way round they would be escaped too and no
    // longer delimit the literal.
    return QLatin1Char('"') + ScriptQuoting::appleScriptEscaped(text) + QLatin1Char('"');
}

// Script lines with their indentation levels.
using ScriptLines = QList<std::pair<int, QString>>;

// Indents four spaces per level, so level 2 gives eight. The indentation is for readability only,
// as AppleScript ignores it.
QString scriptLines(const ScriptLines &lines)
{
    QStringList text;
    for (const auto &[level, line] : lines)
        text << QString(level * 4, QLatin1Char(' ')) + line;
    return text.join(QLatin1Char('\n'));
}

// Runs `body` (from level 4) for every tab `t` of the application's windows, with its URL in `u`;
// `head` comes first inside the tell block.
ScriptLines eachTab(const QString &applicationName, const ScriptLines &head, const ScriptLines &body)
{
    ScriptLines lines{{0, QStringLiteral("tell application ") + quotedAppleScriptString(applicationName)}};
    // Runs once before the window loop, so variables set here are available to the body for every
    // tab.
    lines += head;
    // tabCount is reset for each window because counting may fail: the try swallows the error, and
    // "from 1 to 0" then runs no iterations instead of reusing the previous window's count. The
    // inner try covers a single tab, so an error while reading or changing one tab leaves the
    // remaining tabs to be handled.
    lines += {
        {1, QStringLiteral("repeat with w in windows")},
        {2, QStringLiteral("set tabCount to 0")},
        {2, QStringLiteral("try")},
        {3, QStringLiteral("set tabCount to count of tabs of w")},
        {2, QStringLiteral("end try")},
        {2, QStringLiteral("repeat with i from 1 to tabCount")},
        {3, QStringLiteral("try")},
        {4, QStringLiteral("set t to tab i of w")},
        {4, QStringLiteral("set u to URL of t")},
    };
    lines += body;
    // Closes the blocks in reverse order, ending the tell block. Handlers have to be appended
    // after this, since AppleScript does not allow them inside a tell.
    lines += {
        {3, QStringLiteral("end try")},
        {2, QStringLiteral("end repeat")},
        {1, QStringLiteral("end repeat")},
        {0, QStringLiteral("end tell")},
    };
    return lines;
}

// A tab shows a blocked site when its host is the domain or one of its subdomains.
QString redirectScript(const QString &applicationName, const QString &urlCheck, const QString &noPageAction,
                       const QStringList &domains, const std::optional<QString> &pageAddress)
{
    QStringList quotedDomains;
    for (const QString &domain : domains)
        quotedDomains << quotedAppleScriptString(domain);
    const QString action = pageAddress
                               ? QStringLiteral("set URL of t to ") +
                                     quotedAppleScriptString(*pageAddress + QLatin1Char('#')) + QStringLiteral(" & dd")
                               : noPageAction;
    ScriptLines lines = eachTab(
        applicationName,
        {{1, QStringLiteral("set dorvedDomains to {") + quotedDomains.join(QStringLiteral(", ")) + QLatin1Char('}')}},
        {
            {4, urlCheck},
            {5, QStringLiteral("set h to my hostOf(u)")},
            {5, QStringLiteral("repeat with d in dorvedDomains")},
            {6, QStringLiteral("set dd to d as text")},
            {6, QStringLiteral("if h is dd or h ends with (\".\" & dd) then")},
            {7, action},
            {7, QStringLiteral("exit repeat")},
            {6, QStringLiteral("end if")},
            {5, QStringLiteral("end repeat")},
            {4, QStringLiteral("end if")},
        });
    lines += {
        {0, QString()},
        {0, QStringLiteral("on hostOf(u)")},
        {1, QStringLiteral("set AppleScript's text item delimiters to \"://\"")},
        {1, QStringLiteral("if (count of text items of u) < 2 then")},
        {2, QStringLiteral("set AppleScript's text item delimiters to \"\"")},
        {2, QStringLiteral("return \"\"")},
        {1, QStringLiteral("end if")},
        {1, QStringLiteral("set h to text item 2 of u")},
        {1, QStringLiteral("repeat with separator in {\"/\", \"?\", \"#\"}")},
        {2, QStringLiteral("set AppleScript's text item delimiters to (separator as text)")},
        {2, QStringLiteral("set h to text item 1 of h")},
        {1, QStringLiteral("end repeat")},
        {1, QStringLiteral("set AppleScript's text item delimiters to \"@\"")},
        {1, QStringLiteral("set h to last text item of h")},
        {1, QStringLiteral("set AppleScript's text item delimiters to \":\"")},
        {1, QStringLiteral("set h to text item 1 of h")},
        {1, QStringLiteral("set AppleScript's text item delimiters to \"\"")},
        {1, QStringLiteral("return h")},
        {0, QStringLiteral("end hostOf")},
    };
    return scriptLines(lines);
}

} // namespace

QString WebsiteDorver::chromiumRedirectScriptText(const QString &applicationName, const QStringList &domains,
                                                  const std::optional<QString> &pageAddress)
{
    // Without a block page the tab is reloaded in place. Its URL stays the same, so a later pass
    // will match it again.
    return redirectScript(applicationName, QStringLiteral("if u does not contain \"dorved.html\" then"),
                          QStringLiteral("tell t to reload"), domains, pageAddress);
}

QString WebsiteDorver::safariRedirectScriptText(const QStringList &domains, const std::optional<QString> &pageAddress)
{
    // The missing value test comes first because a Safari tab can have no URL, and "and" stops
    // before the text comparison in that case. Assigning the tab its own URL serves as the reload.
    return redirectScript(kSafari.applicationName,
                          QStringLiteral("if u is not missing value and u does not contain \"dorved.html\" then"),
                          QStringLiteral("set URL of t to u"), domains, pageAddress);
}

QString WebsiteDorver::restoreScriptText(const QString &applicationName)
{
    return scriptLines(eachTab(applicationName, {},
                               {
                                   {4, QStringLiteral("if u contains \"dorved.html#\" then")},
                                   {5, QStringLiteral("set AppleScript's text item delimiters to \"dorved.html#\"")},
                                   {5, QStringLiteral("set origin to text item 2 of u")},
                                   {5, QStringLiteral("set AppleScript's text item delimiters to \"\"")},
                                   {5, QStringLiteral("-- Fragment is normally a bare domain; a full URL means the")},
                                   {5, QStringLiteral("-- tab was dorved by an older build that stashed it verbatim.")},
                                   {5, QStringLiteral("if origin starts with \"http\" then")},
                                   {6, QStringLiteral("set URL of t to origin")},
                                   {5, QStringLiteral("else")},
                                   {6, QStringLiteral("set URL of t to \"https://\" & origin")},
                                   {5, QStringLiteral("end if")},
                                   {4, QStringLiteral("end if")},
                               }));
}

// Works by one of two routes: through the browser service when there is one, otherwise through
// AppleScript. Either way the work is only queued here, and the tabs change later.
void WebsiteDorver::redirectOpenTabs(const QStringList &domains)
{
    {
        // A pass is skipped while any job is still queued or running, restores included, so slow
        // browsers do not pile up work. The scope ends before the run functions below take the
        // same lock.
        std::lock_guard lock(m_redirect->redirectStateLock);
        if (m_redirect->pendingRedirectScripts >= 1)
            return;
    }
    // The watch asks every second or two: with no browser connected there is no tab to look at.
    QList<ConnectedBrowser> browsers;
    if (m_services.browsers) {
        browsers = m_services.browsers->connectedBrowsers();
        if (browsers.isEmpty())
            return;
    }
    const QStringList names = checkedDomains(domains, true);
    // An empty list must not get further: runBrowserTabsAsync takes it as a request to restore
    // tabs.
    if (names.isEmpty())
        return;
    if (m_services.browsers) {
        for (const ConnectedBrowser &browser : std::as_const(browsers))
            runBrowserTabsAsync(browser.browserId, names);
        return;
    }
    std::optional<QString> pageAddress;
    // If the page could not be written, pageAddress stays empty and the scripts use their reload
    // action. Full encoding turns a space in the path into %20, giving a valid URL.
    if (const auto page = writeDorvPage())
        pageAddress = QUrl::fromLocalFile(*page).toString(QUrl::FullyEncoded);
    // Without the callback the set is empty, so no browser is scripted.
    const QSet<QString> granted = m_services.grantedBrowserIds ? m_services.grantedBrowserIds() : QSet<QString>();
    // Posted without waiting, and after the granted set was read, so a permission given in
    // response takes effect on a later pass at the earliest. The callback is copied so that the
    // posted call does not depend on this object.
    if (m_services.requestAutomation)
        m_services.mainLoop->post([request = m_services.requestAutomation] { request(kAutomationRequestList); });
    const QSet<QString> running = m_services.workspace->runningBundleIdentifiers();
    for (const Browser &browser : kChromiumBrowsers) {
        // The running check matters because telling an application that is not running would
        // launch it.
        if (granted.contains(browser.bundleIdentifier) && running.contains(browser.bundleIdentifier))
            chromiumRedirectScript(browser.applicationName, names, pageAddress);
    }
    if (granted.contains(kSafari.bundleIdentifier) && running.contains(kSafari.bundleIdentifier))
        safariRedirectScript(names, pageAddress);
}

void WebsiteDorver::chromiumRedirectScript(const QString &applicationName, const QStringList &domains,
                                           const std::optional<QString> &pageAddress)
{
    runRedirectScriptAsync(chromiumRedirectScriptText(applicationName, domains, pageAddress), applicationName);
}

void WebsiteDorver::safariRedirectScript(const QStringList &domains, const std::optional<QString> &pageAddress)
{
    runRedirectScriptAsync(safariRedirectScriptText(domains, pageAddress), kSafari.applicationName);
}

// Unlike redirectOpenTabs, this does not look at the pending count, so a restore is queued even
// behind unfinished redirects.
void WebsiteDorver::restoreRedirectedTabs()
{
    if (m_services.browsers) {
        // The empty domain list is what selects restoring in runBrowserTabsAsync.
        for (const ConnectedBrowser &browser : m_services.browsers->connectedBrowsers())
            runBrowserTabsAsync(browser.browserId, {});
        return;
    }
    const QSet<QString> granted = m_services.grantedBrowserIds ? m_services.grantedBrowserIds() : QSet<QString>();
    const QSet<QString> running = m_services.workspace->runningBundleIdentifiers();
    // Safari can join the others here because the restore script is the same for every browser.
    QList<Browser> browsers = kChromiumBrowsers;
    browsers << kSafari;
    for (const Browser &browser : browsers) {
        if (granted.contains(browser.bundleIdentifier) && running.contains(browser.bundleIdentifier))
            runRedirectScriptAsync(restoreScriptText(browser.applicationName), browser.applicationName);
    }
}

void WebsiteDorver::runRedirectScriptAsync(const QString &script, const QString &applicationName)
{
    {
        // Counted before queueing, so that a job still waiting its turn already holds back the
        // next redirect pass.
        std::lock_guard lock(m_redirect->redirectStateLock);
        ++m_redirect->pendingRedirectScripts;
    }
    // The job captures these pointers instead of this object, so both services must outlive every
    // queued job.
    ScriptRunner *scripts = m_services.scripts;
    MainLoop *mainLoop = m_services.mainLoop;
    // This shared reference keeps the lock, the counter and the queue alive until the job has
    // finished.
    std::shared_ptr<RedirectChannel> channel = m_redirect;
    SerialQueue *queue = channel->redirectQueue.get();
    queue->async([channel, script, applicationName, scripts, mainLoop]() mutable {
        // Failures are logged inside and not returned, so the count below goes down whatever the
        // outcome.
        runOsascript(*scripts, script, applicationName);
        {
            std::lock_guard lock(channel->redirectStateLock);
            --channel->pendingRedirectScripts;
        }
        // The channel owns the queue this runs on, so its last reference is dropped on the
        // main thread rather than here.
        mainLoop->releaseOnMainThread(std::move(channel));
    });
}

void WebsiteDorver::runOsascript(ScriptRunner &scripts, const QString &script, const QString &applicationName)
{
    const ProcessResult result = scripts.run(script, kScriptTimeLimit);
    if (!result.started) {
        consoleLog(QStringLiteral("⚠️ [WebsiteDorver] osascript launch failed for ") + applicationName +
                   QStringLiteral(": ") + result.errorString);
        return;
    }
    // Tested before the exit status, so that a script killed for running too long is reported as a
    // timeout and not as a crash.
    if (result.timedOut) {
        consoleLog(QStringLiteral("⚠️ [WebsiteDorver] Tab redirect for ") + applicationName +
                   QStringLiteral(" timed out — killed osascript"));
        return;
    }
    if (result.crashed || result.exitStatus != 0) {
        // The error output is shown only if it is valid UTF-8; otherwise the reason reads
        // "unknown".
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString reason = QString(decoder(result.standardError)).trimmed();
        if (decoder.hasError())
            reason = QStringLiteral("unknown");
        consoleLog(QStringLiteral("⚠️ [WebsiteDorver] Tab redirect for ") + applicationName +
                   QStringLiteral(" failed: ") + reason);
    }
}

// The extension counterpart of runRedirectScriptAsync, sharing its queue and pending count, so
// redirectOpenTabs waits for both kinds of job.
void WebsiteDorver::runBrowserTabsAsync(const QString &browserId, const QStringList &domains)
{
    {
        std::lock_guard lock(m_redirect->redirectStateLock);
        ++m_redirect->pendingRedirectScripts;
    }
    BrowserService *browsers = m_services.browsers;
    MainLoop *mainLoop = m_services.mainLoop;
    std::shared_ptr<RedirectChannel> channel = m_redirect;
    SerialQueue *queue = channel->redirectQueue.get();
    queue->async([channel, browsers, browserId, domains, mainLoop]() mutable {
        // No value means the request failed and is logged; a count of 0 is still an answer and
        // passes silently.
        const std::optional<int> changed = domains.isEmpty() ? browsers->restore(browserId, kScriptTimeLimit)
                                                             : browsers->redirect(browserId, domains, kScriptTimeLimit);
        if (!changed)
            consoleLog(QStringLiteral("⚠️ [WebsiteDorver] Tab redirect for ") + browserId +
                       QStringLiteral(" failed: the browser's extension did not answer"));
        {
            // The inner scope releases the lock before the channel is moved away, since the lock
            // lives inside the channel.
            std::lock_guard lock(channel->redirectStateLock);
            --channel->pendingRedirectScripts;
        }
        mainLoop->releaseOnMainThread(std::move(channel));
    });
}

// Counts jobs waiting as well as the one running, for redirects and restores alike. The value is a
// snapshot and may have changed by the time the caller uses it.
qint64 WebsiteDorver::pendingRedirectScripts() const
{
    std::lock_guard lock(m_redirect->redirectStateLock);
    return m_redirect->pendingRedirectScripts;
}
