/*
 * Builds the environment that trigger tests hand to the code under test, with hooks that answer
 * from a TriggerWorld and record what was asked of it. The hooks hold a pointer to the world, so
 * changes made by a test are seen at the next call, and the world must outlive the environment and
 * its copies. Script answers and the run log share one mutex, so scripts can run on another
 * thread; the other fields are not locked.
 */
#include "TriggerTestSupport.h"

const QString chromeScript =
    QStringLiteral(R"(tell application "Google Chrome" to get URL of active tab of front window)");
const QString safariScript = QStringLiteral(R"(tell application "Safari" to get URL of current tab of front window)");

void TriggerWorld::answerScript(const QString &script, const QByteArray &output)
{
    std::lock_guard lock(m_mutex);
    m_answers.insert(script, output);
}

void TriggerWorld::failScript(const QString &script)
{
    // Forgetting the answer is enough, because the hook reports failure for a script it has no
    // answer for.
    std::lock_guard lock(m_mutex);
    m_answers.remove(script);
}

QStringList TriggerWorld::scriptsRun() const
{
    std::lock_guard lock(m_mutex);
    return m_scriptsRun;
}

std::vector<std::chrono::milliseconds> TriggerWorld::scriptLimits() const
{
    std::lock_guard lock(m_mutex);
    return m_limits;
}

TriggerEnvironment TriggerWorld::environment()
{
    TriggerEnvironment env;
    env.schedules = [this] { return schedules; };
    env.startSession = [this](const MacDorvingSession &session, const QString &name) {
        starts.push_back({session, name});
    };
    env.frontmostBundleIdentifier = [this] { return frontmost; };
    // Copied once, unlike the hooks: changing the world's own identifier later does not reach this
    // environment.
    env.ownBundleIdentifier = own;
    env.isAutomationGranted = [this](const QString &id) { return automationGranted.contains(id); };
    env.requestAutomationIfNeeded = [this](const QStringList &ids) { automationRequests.push_back(ids); };
    env.runScript = [this](const QString &script, std::chrono::milliseconds limit) -> std::optional<QByteArray> {
        std::lock_guard lock(m_mutex);
        // Logged before the answer is looked up, so that failing runs are counted too.
        m_scriptsRun.append(script);
        m_limits.push_back(limit);
        // A missing key must be told apart here, since value() would return an empty byte array
        // for it and that would pass for a successful run.
        if (!m_answers.contains(script))
            return std::nullopt;
        return m_answers.value(script);
    };
    return env;
}

ScheduledSession triggerSchedule(TriggerType trigger, const QString &name, const QStringList &apps,
                                 const QStringList &websites)
{
    ScheduledSession s;
    s.id = QUuid::createUuid();
    s.name = name;
    s.startTrigger = trigger;
    s.durationValue = 10;
    s.durationUnit = DurationUnit::minutes;
    if (!apps.isEmpty())
        s.macDorvedApps = apps;
    if (!websites.isEmpty())
        s.macDorvedWebsites = websites;
    return s;
}
