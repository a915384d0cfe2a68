#pragma once

#include "Core/Models/JsonCoding.h"
#include "Core/Models/SessionRecords.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

class Calendar;
class Clock;

enum class RunOption { runAfterConfirmation, runImmediately, notifyWhenRun };

QString rawValue(RunOption value);
template <> const QList<RunOption> &allCases<RunOption>();

enum class RepeatOption { none, daily, weekly };

QString rawValue(RepeatOption value);
template <> const QList<RepeatOption> &allCases<RepeatOption>();

enum class DurationUnit { minutes, hours, days, months };

QString rawValue(DurationUnit value);
template <> const QList<DurationUnit> &allCases<DurationUnit>();
// A month counts 30 days, not a calendar month.
qint64 secondsPerUnit(DurationUnit unit);

// The user's definition of a focus session: a schedule, or a preset started by hand.
struct ScheduledSession {
    QUuid id;
    QString name;
    // Only its hour and minute in the current time zone count (and its day for a one-off
    // schedule without startDate).
    QDateTime startTime;
    std::optional<TriggerType> startTrigger;
    std::optional<QDateTime> startDate;
    qint64 durationValue = 0;
    DurationUnit durationUnit = DurationUnit::minutes;
    RepeatOption repeatOption = RepeatOption::none;
    std::optional<QDateTime> repeatEndDate;
    // Never read here; received values are written back unchanged.
    RunOption runOption = RunOption::runImmediately;
    bool isEnabled = true;
    // Weekdays of a weekly schedule: 0 = Sunday ... 6 = Saturday.
    std::optional<QList<qint64>> selectedDays;
    std::optional<QString> appTokensBase64;
    std::optional<QString> webTokensBase64;
    std::optional<QString> categoryTokensBase64;
    bool isDefault = false;
    std::optional<QStringList> macDorvedApps;
    std::optional<QStringList> macDorvedWebsites;
    bool isStrictMode = false;
    std::optional<qint64> usageLimitMinutes;
    QDateTime createdAt = Json::distantPast();
    std::optional<QDateTime> lastModifiedAt;

    static ScheduledSession fromJson(const QJsonObject &object);
    // The same decoding from the document's map, without building JSON first.
    static ScheduledSession fromDocument(const DocumentMap &map);
    static ScheduledSession fromDocument(const Json::DocumentReader &reader);
    static ScheduledSession fromDocument(const Json::DocumentEntriesReader &reader);
    QJsonObject toJson() const;
    // The bytes `toJson` would serialize to, written directly.
    void writeJson(Json::Writer &writer) const;

    // Every member equal, dates told the same way too: one may stand for the other.
    bool isIdenticalTo(const ScheduledSession &other) const;

    // durationValue in seconds; none when that does not fit in 64 bits.
    std::optional<qint64> durationSeconds() const;

    // Whether today's time window holds the clock's present moment. Only today's start
    // counts: a window that opened yesterday and runs past midnight is not active.
    bool isActiveNow(const Clock &clock) const;
    // Seconds left in the open window, only when more than 60 remain.
    std::optional<double> remainingWindowSeconds(const Clock &clock) const;
    QString durationText() const;
    bool hasMacSelection() const;
    bool hasMacAndPhoneSelection() const;

    // The schedule trigger's day test: whether the schedule occurs on the date's local day.
    // A one-off schedule without startDate occurs on every day; a repeating one occurs from
    // startDate's day through the whole repeatEndDate day.
    bool occursOn(const QDateTime &date, const Calendar &calendar) const;
    // Whether the schedule blocks anything on the Mac.
    bool hasMacContent() const;
};
