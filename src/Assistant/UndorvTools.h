#pragma once

#include "Assistant/ChatRecords.h"
#include "Platform/System/LanguageModel.h"

#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class AnalyticsClient;
class BackendServiceProtocol;
class ChatUndorvDataSource;
class Clock;
class Preferences;

// Lets one weekly-limit decision run at a time: from reading the last use to recording a new
// one, so two ends asked at once cannot both pass while the cloud is read. Owned by shared
// pointers only: a decision under way keeps its gate alive until it releases it.
class WeeklyLimitGate : public std::enable_shared_from_this<WeeklyLimitGate> {
public:
    using Release = std::function<void()>;
    // The user's one gate for the whole program, whichever screen or service asks.
    static std::shared_ptr<WeeklyLimitGate> forUser(const QString &userId);
    void enter(std::function<void(Release release)> decision);

private:
    void runNext();
    std::deque<std::function<void(Release)>> m_waiting;
    bool m_busy = false;
};

// What the two tools work with.
struct UndorvToolServices {
    ChatUndorvDataSource &dataManager;
    // None: the limit is kept locally only.
    BackendServiceProtocol *backend = nullptr;
    Preferences &preferences;
    const Clock &clock;
    AnalyticsClient &analytics;
    std::shared_ptr<WeeklyLimitGate> gate;
};

inline constexpr qint64 weeklyLimitWindowSeconds = 604800;
inline const QString weeklyLimitPreferenceKey = QStringLiteral("ChatUndorvRateLimit.lastAt");
inline const QString weeklyLimitCloudField = QStringLiteral("lastChatUndorvAt");

// The later of the local and the cloud instant; a result is written back locally.
void lastWeeklyLimitUse(BackendServiceProtocol *backend, Preferences &preferences,
                        std::function<void(std::optional<ChatDate>)> done);
void recordWeeklyLimitUse(const ChatDate &instant, BackendServiceProtocol *backend, Preferences &preferences);

struct UndorvOutcome {
    enum class Kind { stopped, invalidId, notFound, alreadyEnded, confirmationRequired, rateLimited };
    Kind kind;
    std::optional<ChatDate> nextAllowed;
    QString outputText() const;
};

struct EndAllSessionsOutcome {
    enum class Kind { stoppedAll, rateLimited, noneActive, confirmationRequired };
    Kind kind;
    int count = 0;
    std::optional<ChatDate> nextAllowed;
    QString outputText() const;
};

QString rateLimitText(const ChatDate &nextAllowed);

class UndorvTool final : public LanguageModelTool {
public:
    struct Arguments {
        QString sessionId;
        QString reason;
        bool userConfirmedWeeklyLimit = false;
    };
    static const QString name;
    static const QString description;

    explicit UndorvTool(UndorvToolServices services) : m_services(services) {}
    ToolDefinition definition() const override;
    void call(const QJsonObject &arguments, std::function<void(const QString &)> done) override;
    void call(const Arguments &arguments, std::function<void(const UndorvOutcome &)> done);

private:
    UndorvToolServices m_services;
};

class EndAllSessionsTool final : public LanguageModelTool {
public:
    struct Arguments {
        QString reason;
        bool userConfirmedWeeklyLimit = false;
    };
    static const QString name;
    static const QString description;

    explicit EndAllSessionsTool(UndorvToolServices services) : m_services(services) {}
    ToolDefinition definition() const override;
    void call(const QJsonObject &arguments, std::function<void(const QString &)> done) override;
    void call(const Arguments &arguments, std::function<void(const EndAllSessionsOutcome &)> done);

private:
    UndorvToolServices m_services;
};
