/*
 * Fills a struct of callable hooks with calls into the session store, session engine, workspace,
 * permission manager, script runner and browser service, so that code holding the struct needs
 * none of those classes. standard() applies the wiring steps to one environment and returns it by
 * value; the hooks refer to the live services, so each call sees their state of that moment. The
 * text helpers form a chain for one page: urlScript gives the script, runScript its bytes,
 * decodeOutput the address, normalizedHost the host, and hostMatches the verdict. For a browser
 * served by the extension, frontTabAddress replaces the first three.
 */
#include "Core/Managers/Triggers/TriggerEnvironment.h"

#include "Core/Managers/Sessions/MacDorvingManager.h"
#include "Core/Managers/Shell/MacPermissionsManager.h"
#include "Core/Managers/Sync/DataManager.h"
#include "Platform/Browser/BrowserService.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/System/ScriptRunner.h"

#include <QPointer>
#include <QStringDecoder>
#include <QUrl>

bool TriggerEnvironment::isOwnApplication(const QString &bundleIdentifier) const
{
    // Without the empty check, an unknown own identifier would match an application that also has
    // an empty one.
    return !ownBundleIdentifier.isEmpty() && bundleIdentifier.compare(ownBundleIdentifier, Qt::CaseInsensitive) == 0;
}

void TriggerEnvironment::useSessionStore(DataManager &store)
{
    // The hook keeps a reference, so the store must outlive every copy of this environment.
    schedules = [&store] { return store.sessions(); };
}

void TriggerEnvironment::useEngine(MacDorvingManager &engine)
{
    // The guarded pointer turns null when the engine is destroyed, so a late call does nothing.
    QPointer<MacDorvingManager> self(&engine);
    startSession = [self](const MacDorvingSession &session, const QString &name) {
        if (self)
            self->startSession(session, name);
    };
}

TriggerEnvironment TriggerEnvironment::standard()
{
    PlatformServices &platform = PlatformServices::defaults();
    TriggerEnvironment environment;
    environment.useSessionStore(DataManager::shared());
    environment.useEngine(MacDorvingManager::shared());
    environment.usePlatform(*platform.workspace, MacPermissionsManager::shared(), *platform.scripts);
    // The browser service is optional: without it both extension hooks stay unset and
    // servesThroughExtension answers false.
    if (platform.browsers)
        environment.useBrowsers(*platform.browsers);
    environment.ownBundleIdentifier = bundleIdentifier(*platform.paths);
    return environment;
}

void TriggerEnvironment::usePlatform(Workspace &workspace, MacPermissionsManager &permissions, ScriptRunner &scripts)
{
    frontmostBundleIdentifier = [&workspace]() -> std::optional<QString> {
        const std::optional<RunningApplication> front = workspace.frontmostApplication();
        if (!front)
            return std::nullopt;
        return front->bundleIdentifier;
    };
    isAutomationGranted = [&permissions](const QString &bundleIdentifier) {
        const auto &statuses = permissions.automationStatusByBrowser();
        // A browser with no entry in the map counts as not granted, like one with any other
        // status.
        const auto it = statuses.constFind(bundleIdentifier);
        return it != statuses.cend() && it.value() == MacPermissionsManager::AutomationStatus::granted;
    };
    requestAutomationIfNeeded = [&permissions](const QStringList &bundleIdentifiers) {
        permissions.requestAutomationIfNeeded(bundleIdentifiers);
    };
    runScript = [&scripts](const QString &script, std::chrono::milliseconds timeLimit) -> std::optional<QByteArray> {
        const ProcessResult result = scripts.runForOutput(script, timeLimit);
        // Output of a failed run is dropped; a successful run that printed nothing gives an empty
        // array, not none.
        if (!result.succeeded())
            return std::nullopt;
        return result.standardOutput;
    };
}

void TriggerEnvironment::useBrowsers(BrowserService &browsers)
{
    isExtensionBrowser = [&browsers](const QString &bundleIdentifier) { return browsers.isConnected(bundleIdentifier); };
    frontTabAddress = [&browsers](const QString &bundleIdentifier, std::chrono::milliseconds timeLimit) {
        return browsers.frontTabAddress(bundleIdentifier, timeLimit);
    };
}

bool TriggerEnvironment::servesThroughExtension(const QString &bundleIdentifier) const
{
    // Calling an unset std::function throws, so both hooks are tested first; this order must stay.
    return isExtensionBrowser && frontTabAddress && isExtensionBrowser(bundleIdentifier);
}

QString TriggerEnvironment::bundleIdentifier(const AppPaths &paths)
{
    const QVariant value = paths.infoList().value(QStringLiteral("CFBundleIdentifier"));
    // Only a real text counts: a missing key or a number gives an empty string, and
    // isOwnApplication then answers false for every application.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

namespace BrowserScripts {

std::optional<QString> urlScript(const QString &bundleIdentifier)
{
    // Identifiers are compared exactly, case included. Safari's script says "current tab" where
    // the other browsers say "active tab".
    if (bundleIdentifier == QLatin1String("com.apple.Safari"))
        return QStringLiteral(R"(tell application "Safari" to get URL of current tab of front window)");
    if (bundleIdentifier == QLatin1String("com.google.Chrome"))
        return QStringLiteral(R"(tell application "Google Chrome" to get URL of active tab of front window)");
    if (bundleIdentifier == QLatin1String("company.thebrowser.Browser"))
        return QStringLiteral(R"(tell application "Arc" to get URL of active tab of front window)");
    if (bundleIdentifier == QLatin1String("com.brave.Browser"))
        return QStringLiteral(R"(tell application "Brave Browser" to get URL of active tab of front window)");
    return std::nullopt;
}

std::optional<QString> normalizedHost(const QString &addressOrEntry)
{
    const QString text = addressOrEntry.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // Without a scheme QUrl would take "example.com/a" for a relative path and report no host,
    // hence the prefix.
    const QUrl url(text.contains(QLatin1String("://")) ? text : QStringLiteral("http://") + text);
    if (!url.isValid())
        return std::nullopt;
    QString host = url.host().toLower();
    if (host.startsWith(QLatin1String("www.")))
        host.remove(0, 4);
    if (host.isEmpty())
        return std::nullopt;
    return host;
}

bool hostMatches(const QString &host, const QString &siteHost)
{
    // The added dot keeps the match on a label boundary: "m.example.com" belongs to "example.com",
    // "notexample.com" does not. The comparison is case-sensitive, so both sides should come from
    // normalizedHost.
    return host == siteHost || host.endsWith(QLatin1Char('.') + siteHost);
}

std::optional<QString> decodeOutput(const QByteArray &output)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The conversion runs when the result is assigned to a QString; hasError() is meaningful only
    // after that, so do not store it as auto.
    QString text = decoder.decode(output);
    if (decoder.hasError())
        return std::nullopt;
    // One line end is removed: "a\n\n" keeps its first.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

} // namespace BrowserScripts
