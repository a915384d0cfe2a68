/*
 * Keeps the strict-mode setting, refuses user quits while it applies, and manages the launch agent
 * that restarts the program. An assignment runs through setStrictModeEnabled, which updates the
 * field, tells listeners, saves the value and then installs or removes the agent. Quit checks
 * combine the field with the engine's current sessions at the moment of asking. Agent failures are
 * only logged, so the setting stays on even when the agent could not be installed.
 */
#include "Core/Managers/Sessions/StrictModeManager.h"

#include "Core/Managers/Sessions/MacDorvingManager.h"
#include "Platform/Desktop/Alerts.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/System/LaunchAgents.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

StrictModeManager::StrictModeManager(Services services, QObject *parent)
    : QObject(parent), m_preferences(*services.preferences), m_launchAgents(*services.launchAgents),
      m_engine(*services.engine), m_clock(*services.clock), m_alerts(services.alerts)
{
    // The field is filled directly instead of through the setter, so construction neither writes
    // the preferences nor touches the agent. resumeAtLaunch does the agent's part later.
    m_isStrictModeEnabled = m_preferences.boolForKey(settingsKey);
    m_didFinishInitialLoad = true;
}

StrictModeManager &StrictModeManager::shared()
{
    // Built on the first call and never deleted, so it stays valid for callers during program
    // exit.
    static StrictModeManager *manager = [] {
        PlatformServices &platform = PlatformServices::defaults();
        Services services;
        services.preferences = platform.standardPreferences;
        services.launchAgents = platform.launchAgents;
        services.engine = &MacDorvingManager::shared();
        services.clock = platform.clock;
        services.alerts = platform.alerts;
        return new StrictModeManager(services);
    }();
    return *manager;
}

void StrictModeManager::setStrictModeEnabled(bool enabled)
{
    // Only the signal depends on a change; saving and the agent step run for an equal value too.
    // Directly connected listeners run before the value is saved, so they should read the property
    // and not the preferences.
    const bool changed = enabled != m_isStrictModeEnabled;
    m_isStrictModeEnabled = enabled;
    if (changed)
        emit isStrictModeEnabledChanged();
    if (!m_didFinishInitialLoad)
        return;
    saveSetting();
    if (enabled)
        installLaunchAgent();
    else
        uninstallLaunchAgent();
}

void StrictModeManager::resumeAtLaunch()
{
    if (m_isStrictModeEnabled)
        installLaunchAgent();
}

bool StrictModeManager::isQuitBlocked(QuitOrigin origin) const
{
    if (origin != QuitOrigin::user)
        return false;
    return m_isStrictModeEnabled && !m_engine.currentSessions().isEmpty();
}

QString StrictModeManager::remainingTimeText(qint64 seconds)
{
    // For 7500 seconds the remainder after full hours is 300, which gives 5 minutes and the text
    // "2h 5m". Seconds are cut off, not rounded: 119 gives "1m".
    const qint64 minutes = (seconds % 3600) / 60;
    if (seconds < 3600)
        return seconds < 60 ? QStringLiteral("< 1m") : QStringLiteral("%1m").arg(minutes);
    return QStringLiteral("%1h %2m").arg(seconds / 3600).arg(minutes);
}

QString StrictModeManager::quitBlockedInformativeText() const
{
    const QDateTime now = m_clock.now();
    // The longest time counts because quitting stays blocked until the last session is gone.
    // Starting at 0 keeps an overdue session from giving a negative time; it shows as "< 1m".
    double longest = 0;
    for (const MacDorvingSession &session : m_engine.currentSessions()) {
        const double left = double(now.msecsTo(session.endTime())) / 1000.0;
        longest = std::max(longest, left);
    }
    return QStringLiteral("Strict Mode is enabled. You cannot quit Dorv while a dorving session is active.\n\n"
                          "The session will end in %1.")
        .arg(remainingTimeText(qint64(longest)));
}

void StrictModeManager::showQuitBlockedAlert()
{
    if (!m_alerts)
        return;
    Alert alert;
    alert.style = Alert::Style::Warning;
    alert.messageText = QStringLiteral("Cannot Quit During Dorving");
    alert.informativeText = quitBlockedInformativeText();
    alert.buttons = {QStringLiteral("OK")};
    m_alerts->runModal(alert);
}

std::optional<QString> StrictModeManager::launchAgentURL() const
{
    const auto library = m_launchAgents.userLibraryDirectory();
    if (!library)
        return std::nullopt;
    return *library + QLatin1Char('/') + m_launchAgents.agentRelativePath(launchAgentIdentifier);
}

void StrictModeManager::saveSetting()
{
    m_preferences.setBool(settingsKey, m_isStrictModeEnabled);
}

void StrictModeManager::installLaunchAgent()
{
    const auto path = launchAgentURL();
    if (!path) {
        consoleLog(QStringLiteral("❌ [StrictMode] Could not determine Launch Agent path"));
        return;
    }
    QDir().mkpath(QFileInfo(*path).absolutePath());

    // The content is made before the file is opened, so a failure here leaves an agent file from
    // an earlier install untouched.
    const std::optional<QByteArray> content = m_launchAgents.keepAliveAgent(launchAgentIdentifier);
    if (!content) {
        consoleLog(QStringLiteral("❌ [StrictMode] Failed to install Launch Agent: ")
                   + QStringLiteral("The program's path cannot be written into the agent"));
        return;
    }
    const QByteArray &data = *content;

    // QSaveFile writes a temporary file and puts it in place on commit, so a failed write does not
    // leave half an agent. The fallback writes straight into the target where no temporary file
    // can be created.
    QSaveFile file(*path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        consoleLog(QStringLiteral("❌ [StrictMode] Failed to install Launch Agent: ") + file.errorString());
        return;
    }
    if (runLaunchctl({QStringLiteral("load"), *path}))
        consoleLog(QStringLiteral("✅ [StrictMode] Launch Agent installed and loaded"));
    else
        consoleLog(QStringLiteral("⚠️ [StrictMode] Launch Agent installed but load may have failed"));
}

void StrictModeManager::uninstallLaunchAgent()
{
    const auto path = launchAgentURL();
    if (!path)
        return;
    // Unloading comes first because launchctl reads the agent from this path. Its result is
    // ignored: an agent that was not loaded must still be deleted.
    runLaunchctl({QStringLiteral("unload"), *path});
    // exists() follows links and is false for a dangling one, so the link test is needed to get
    // that removed as well.
    if (!QFileInfo::exists(*path) && !QFileInfo(*path).isSymLink())
        return;
    QFile file(*path);
    if (file.remove())
        consoleLog(QStringLiteral("✅ [StrictMode] Launch Agent uninstalled"));
    else
        consoleLog(QStringLiteral("❌ [StrictMode] Failed to remove Launch Agent: ") + file.errorString());
}

bool StrictModeManager::runLaunchctl(const QStringList &arguments)
{
    const LaunchctlRun run = m_launchAgents.runLaunchctl(arguments);
    if (!run.started) {
        consoleLog(QStringLiteral("❌ [StrictMode] launchctl failed: ") + run.error);
        return false;
    }
    return run.exitStatus == 0;
}
