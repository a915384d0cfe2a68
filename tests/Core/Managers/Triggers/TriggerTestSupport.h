#pragma once

#include "Core/Managers/Triggers/TriggerEnvironment.h"

#include <QHash>
#include <QSet>
#include <mutex>
#include <vector>

// The app that the trigger tests limit and block.
inline const QString triggerGame = QStringLiteral("com.example.Game");

// The store, engine, workspace, permissions and script runner as the triggers see them: the
// test sets what they answer and reads what the triggers asked of them.
struct TriggerWorld {
    struct Start {
        MacDorvingSession session;
        QString name;
    };

    QList<ScheduledSession> schedules;
    std::vector<Start> starts;
    std::optional<QString> frontmost;
    QString own = QStringLiteral("com.jqv.dorv");
    QSet<QString> automationGranted;
    std::vector<QStringList> automationRequests;

    // Script text to the standard output of a successful run; other scripts fail.
    void answerScript(const QString &script, const QByteArray &output);
    void failScript(const QString &script);
    QStringList scriptsRun() const;
    std::vector<std::chrono::milliseconds> scriptLimits() const;

    TriggerEnvironment environment();

private:
    mutable std::mutex m_mutex;
    QHash<QString, QByteArray> m_answers;
    QStringList m_scriptsRun;
    std::vector<std::chrono::milliseconds> m_limits;
};

ScheduledSession triggerSchedule(TriggerType trigger, const QString &name, const QStringList &apps = {},
                                 const QStringList &websites = {});

extern const QString chromeScript;
extern const QString safariScript;
