/*
 * Builds the in-memory account that the benchmarks work on: lists of model objects with fixed
 * times and random ids, and the same lists turned into document fields. The constructor fills the
 * remote and local lists side by side so that they share ids, then encodes them, so a list must be
 * complete before its fields are made. Callers take a const reference from data() or scaledData();
 * the first call pays for the construction, and the ids stay the same within a process but differ
 * between runs.
 */
#pragma once

// One account's large user document: 1,000 schedules, 2,000 websites and 200 active sessions,
// as the phone wrote it, and this Mac's older copy of it.

#include "Core/Models/JsonCoding.h"
#include "Core/Models/ScheduledSession.h"
#include "Core/Models/SessionRecords.h"
#include "Platform/Cloud/DocumentValue.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUuid>
#include <map>
#include <memory>
#include <vector>

namespace BenchmarkData {

constexpr int kSchedules = 1000;
constexpr int kWebsites = 2000;
constexpr int kActiveSessions = 200;

// A fixed time keeps the dates derived from it equal in each run. It is initialized at run time,
// so data() must not be called from another file's static initializer, which could run earlier.
const QDateTime kNow(QDate(2024, 3, 1), QTime(12, 0), QTimeZone::utc());

template <typename T> DocumentValue documentList(const QList<T> &list)
{
    return DocumentValue::fromJson(QJsonValue(Json::encodeList(list)));
}

// The data of one account as the phone wrote it, and this Mac's older copy of it: every other
// schedule is newer here, half of the active sessions are only here.
struct AccountData {
    QList<ScheduledSession> remoteSchedules;
    QList<ScheduledSession> localSchedules;
    QList<DorvedWebsite> websites;
    QList<DorvingSession> remoteActive;
    QList<DorvingSession> localActive;
    DocumentFields document;
    std::vector<DocumentMap> localScheduleMaps;
    std::map<QString, double> localDeleted;
    DocumentFields additionalUpdates;

    // `scale` times as many schedules, websites and active sessions.
    explicit AccountData(int scale = 1)
    {
        const int schedules = kSchedules * scale;
        const int websiteCount = kWebsites * scale;
        const int activeSessions = kActiveSessions * scale;
        for (int i = 0; i < schedules; ++i) {
            ScheduledSession s;
            s.id = QUuid::createUuid();
            s.name = QStringLiteral("Schedule %1").arg(i);
            s.startTime = kNow.addSecs(i * 60);
            s.startTrigger = TriggerType::time;
            s.durationValue = 45;
            s.durationUnit = DurationUnit::minutes;
            s.repeatOption = RepeatOption::weekly;
            s.selectedDays = QList<qint64>{1, 3, 5};
            s.runOption = RunOption::runImmediately;
            s.macDorvedApps = QStringList{QStringLiteral("com.example.app%1").arg(i % 7)};
            s.macDorvedWebsites = QStringList{QStringLiteral("site%1.com").arg(i), QStringLiteral("news.com")};
            s.webTokensBase64 = QStringLiteral("dG9rZW4=");
            s.createdAt = kNow.addDays(-30);
            s.lastModifiedAt = kNow.addSecs(-3600);
            remoteSchedules.append(s);
            // Both lists hold the same id. For even i the local copy is 59 minutes newer (60 s
            // before kNow against 3,600 s); for odd i the two are equal.
            if (i % 2 == 0)
                s.lastModifiedAt = kNow.addSecs(-60);
            localSchedules.append(s);
        }
        for (int i = 0; i < websiteCount; ++i)
            websites.append(DorvedWebsite{QUuid::createUuid(), QStringLiteral("website%1.example.com").arg(i), true});
        for (int i = 0; i < activeSessions; ++i) {
            DorvingSession s;
            s.id = QUuid::createUuid();
            s.name = QStringLiteral("Session %1").arg(i);
            s.startTime = kNow.addSecs(-i);
            s.duration = 3600;
            s.triggerType = TriggerType::manual;
            if (i % 2 == 0)
                remoteActive.append(s);
            localActive.append(s);
        }
        // remoteActive holds the even sessions so far, 100 at scale 1, which are local too.
        // Copying each under a new id adds 100 that are only remote, so both lists end with 200,
        // of which 100 are shared.
        for (int i = 0; i < activeSessions / 2; ++i) {
            DorvingSession s = remoteActive.at(i);
            s.id = QUuid::createUuid();
            remoteActive.append(s);
        }

        document = {{QStringLiteral("Sessions"), documentList(remoteSchedules)},
                    {QStringLiteral("DorvedWebsites"), documentList(websites)},
                    {QStringLiteral("DorvedWebsitesModifiedAt"), 1'700'000'000.0},
                    {QStringLiteral("ActiveSessions"), documentList(remoteActive)},
                    {QStringLiteral("stoppedSessionIds"), DocumentMap{}},
                    {QStringLiteral("deletedScheduleIds"), DocumentMap{}}};
        const DocumentValue localList = documentList(localSchedules);
        for (const DocumentValue &item : *localList.list())
            localScheduleMaps.push_back(*item.map());
        // These ids are new, so the deletions match no schedule above; there are 50 at any scale.
        for (int i = 0; i < 50; ++i)
            localDeleted.emplace(Json::encodeUuid(QUuid::createUuid()), 1'800'000'000.0);
        additionalUpdates = {{QStringLiteral("DorvedWebsites"), documentList(websites)},
                             {QStringLiteral("ActiveSessions"), documentList(localActive)}};
    }
};

inline const AccountData &data()
{
    static const AccountData instance;
    return instance;
}

// Made once per scale and kept for the run.
inline const AccountData &scaledData(int scale)
{
    // The unique_ptr keeps each account at one address, so earlier references stay valid as scales
    // are added. scaledData(1) is a separate object from data(), with other ids.
    static std::map<int, std::unique_ptr<const AccountData>> made;
    auto &slot = made[scale];
    if (!slot)
        slot = std::make_unique<const AccountData>(scale);
    return *slot;
}

} // namespace BenchmarkData
