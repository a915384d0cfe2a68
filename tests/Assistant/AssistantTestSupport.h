/*
 * Gives assistant tests a session source and a help catalogue that need neither the real data
 * manager nor a network. A test adds a schedule, then may run it, which appends an active record
 * carrying the schedule's id; stopping finds the record by that id. The catalogue takes its
 * entries through the preferences.
 */
#pragma once

#include "Assistant/ChatUndorvDataSource.h"
#include "Assistant/FAQRepository.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Preferences.h"

#include <QNetworkAccessManager>
#include <QUrl>

namespace assistanttest {

// Session data the tests set by hand; stopping removes the first record of the schedule, as the
// phone path of the data manager does.
class ScriptedSessions final : public ChatUndorvDataSource {
public:
    QList<ScheduledSession> sessions() const override { return schedules; }
    QList<DorvingSession> activeSessions() const override { return active; }
    // Set apart from the active records: run() does not open a window, so a test can have either
    // without the other.
    bool isActiveNow(const ScheduledSession &schedule) const override { return openWindows.contains(schedule.id); }
    void stopSession(const QUuid &scheduleId) override
    {
        // Noted before the search, so a stop for a schedule with no record is still seen by the
        // test.
        stops.append(scheduleId);
        for (qsizetype i = 0; i < active.size(); ++i)
            if (active.at(i).scheduledSessionId == scheduleId) {
                active.removeAt(i);
                return;
            }
    }

    ScheduledSession addSchedule(const QString &name, bool strict = false, RepeatOption repeat = RepeatOption::none)
    {
        ScheduledSession schedule;
        schedule.id = QUuid::createUuid();
        schedule.name = name;
        schedule.isStrictMode = strict;
        schedule.repeatOption = repeat;
        schedules.append(schedule);
        return schedule;
    }
    void run(const ScheduledSession &schedule)
    {
        DorvingSession record;
        record.id = QUuid::createUuid();
        record.name = schedule.name;
        record.scheduledSessionId = schedule.id;
        active.append(record);
    }

    QList<ScheduledSession> schedules;
    QList<DorvingSession> active;
    QList<QUuid> openWindows;
    QList<QUuid> stops;
};

// A help catalogue whose feed address nobody serves; the tests set its entries through the
// stored copy.
struct OfflineCatalogue {
    explicit OfflineCatalogue(Preferences &prefs, const Clock &clock, const QList<FAQEntry> &entries = {})
    {
        // Stored before the repository is built, so the entries are already there when it starts.
        prefs.setData(FAQRepository::cacheKey, FAQEntry::listToJson(entries, ChatDateStyle::secondsSince2001));
        repository = std::make_unique<FAQRepository>(prefs, network, clock, QUrl(QStringLiteral("offline:faq.json")));
    }
    // Declared before the repository, so it is destroyed after the object that was handed it.
    QNetworkAccessManager network;
    std::unique_ptr<FAQRepository> repository;
};

inline FAQEntry faqEntry(const QString &id, const QString &question, const QString &answer,
                         const QString &category = QStringLiteral("General"), qint64 order = 0)
{
    FAQEntry entry;
    entry.id = id;
    entry.question = question;
    entry.answer = answer;
    entry.category = category;
    entry.order = order;
    entry.updatedAt = ChatDate{1'767'225'600'000'000};
    return entry;
}

} // namespace assistanttest
