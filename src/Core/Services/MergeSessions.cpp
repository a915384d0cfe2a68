/*
 * Computes the fields that a schedule-merging transaction writes, from the document's state, the
 * local state and further updates, without touching a database. Delete tombstones are merged and
 * expired first, because the live ones decide which schedules may enter the list. Schedules then
 * go in from the document and after that from the local side, with an order list kept beside the
 * records. Stop tombstones come last, since they replace fields already copied from the further
 * updates. The result depends on the arguments alone, so a repeated run with a newer document
 * starts afresh.
 */
#include "Core/Services/MergeSessions.h"

#include <QStringList>
#include <limits>

namespace {

const QString sessionsKey = QStringLiteral("Sessions");
const QString deletedKey = QStringLiteral("deletedScheduleIds");
const QString idKey = QStringLiteral("id");
const QString modifiedKey = QStringLiteral("lastModifiedAt");
const QString activeKey = QStringLiteral("ActiveSessions");
const QString stoppedIdsKey = QStringLiteral("stoppedSessionIds");
const QString stoppedTimesKey = QStringLiteral("stoppedSessionTimes");
const QString startTimeKey = QStringLiteral("startTime");
// A record's dates count from 2001, the tombstones' from 1970.
constexpr double secondsFrom1970To2001 = 978'307'200.0;

// A missing or non-numeric date counts as the lowest double, so a copy with an ordinary date beats
// one without, and two undated copies tie.
double modifiedAt(const DocumentMap &schedule)
{
    const auto it = schedule.find(modifiedKey);
    if (it == schedule.end())
        return std::numeric_limits<double>::lowest();
    return it->second.toDouble().value_or(std::numeric_limits<double>::lowest());
}

std::optional<QString> scheduleId(const DocumentMap &schedule)
{
    const auto it = schedule.find(idKey);
    return it == schedule.end() ? std::nullopt : it->second.toText();
}

const DocumentValue *field(const DocumentFields &fields, const QString &name)
{
    const auto it = fields.find(name);
    return it == fields.end() ? nullptr : &it->second;
}

// Puts every numeric entry of a map-valued field into `into`, keeping the later time where
// both have one.
void mergeLater(std::map<QString, double> &into, const DocumentValue *value)
{
    const DocumentMap *map = value ? value->map() : nullptr;
    if (!map)
        return;
    for (const auto &[id, entry] : *map) {
        const std::optional<double> time = entry.toDouble();
        if (!time)
            continue;
        // `emplace` leaves an existing entry alone and returns it, so the later time has to be put
        // in by hand.
        auto [it, inserted] = into.emplace(id, *time);
        if (!inserted && it->second < *time)
            it->second = *time;
    }
}

DocumentMap documentMap(const std::map<QString, double> &map)
{
    DocumentMap out;
    for (const auto &[id, time] : map)
        out.emplace(id, time);
    return out;
}

// Whether a live stop tombstone holds the active-list record: not when the record was started
// after the stop, nor when it starts after the tombstone's end.
bool isStopped(const DocumentValue &record, const std::map<QString, double> &tombstones,
               const std::map<QString, double> &stoppedAt)
{
    const DocumentMap *map = record.map();
    if (!map)
        return false;
    const std::optional<QString> id = scheduleId(*map);
    // A record that is not a map or has no id can't be matched to a tombstone and therefore stays
    // in the active list.
    if (!id)
        return false;
    const auto expiry = tombstones.find(*id);
    if (expiry == tombstones.end())
        return false;
    const auto start = map->find(startTimeKey);
    const std::optional<double> started = start == map->end() ? std::nullopt : start->second.toDouble();
    // Without a readable start time neither exception can apply, and the tombstone holds the
    // record.
    if (started) {
        // Both sides must count from 1970 before comparing: a start of 100 becomes 978307300,
        // which is after a stop at 978307250, so that record is kept.
        const double startedAt1970 = *started + secondsFrom1970To2001;
        const auto stopped = stoppedAt.find(*id);
        // A start at exactly the stop time is still held. With no stop time known, only the
        // tombstone's end is tested.
        if (stopped != stoppedAt.end() && startedAt1970 > stopped->second)
            return false;
        if (startedAt1970 > expiry->second)
            return false;
    }
    return true;
}

// A stop made on another device and committed while this write was being prepared must not be
// undone by it: the stop maps are merged with the document's (the later time wins), and the
// written active list leaves out what a live merged tombstone holds.
void mergeStopTombstones(const DocumentFields &document, const DocumentFields &updates, double callTime,
                         DocumentFields &write)
{
    std::map<QString, double> tombstones;
    mergeLater(tombstones, field(document, stoppedIdsKey));
    mergeLater(tombstones, field(updates, stoppedIdsKey));
    // Written as a negated "later than" so that a NaN time is removed as well.
    std::erase_if(tombstones, [callTime](const auto &entry) { return !(entry.second > callTime); });
    std::map<QString, double> stoppedAt;
    mergeLater(stoppedAt, field(document, stoppedTimesKey));
    mergeLater(stoppedAt, field(updates, stoppedTimesKey));
    // Stop times live only as long as their tombstone; this has to follow the expiry above.
    std::erase_if(stoppedAt, [&](const auto &entry) { return !tombstones.count(entry.first); });

    // Without stop ids in the updates neither map is rewritten here, though the merged tombstones
    // still filter the active list below.
    if (field(updates, stoppedIdsKey)) {
        write.insert_or_assign(stoppedIdsKey, documentMap(tombstones));
        write.insert_or_assign(stoppedTimesKey, documentMap(stoppedAt));
    }
    // Only a list that the updates carry is filtered. The document's own active list is not read,
    // and with no live tombstone the copied list stands as it is.
    const DocumentValue *active = field(updates, activeKey);
    if (!active || !active->list() || tombstones.empty())
        return;
    DocumentList kept;
    for (const DocumentValue &record : *active->list()) {
        if (!isStopped(record, tombstones, stoppedAt))
            kept.push_back(record);
    }
    write.insert_or_assign(activeKey, std::move(kept));
}

} // namespace

MergedSessionsWrite mergeSessionsTransactionBody(const DocumentFields &document,
                                                 const std::vector<DocumentMap> &localSessions,
                                                 const std::map<QString, double> &localDeletedScheduleIds,
                                                 const DocumentFields &additionalUpdates, double callTime)
{
    // Delete tombstones: the document's numeric entries, then the local ones, later time wins.
    std::map<QString, double> tombstones;
    if (const auto it = document.find(deletedKey); it != document.end() && it->second.map()) {
        for (const auto &[id, value] : *it->second.map()) {
            if (const std::optional<double> time = value.toDouble())
                tombstones[id] = *time;
        }
    }
    for (const auto &[id, time] : localDeletedScheduleIds) {
        auto [it, inserted] = tombstones.emplace(id, time);
        // `emplace` changed nothing if the id was there, so the local time is put in only when it
        // is not earlier.
        if (!inserted && it->second <= time)
            it->second = time;
    }
    // The end is exclusive: with `callTime` 1000 a time of 1000 is dropped and 1001 stays. An
    // expired tombstone no longer blocks its schedule below.
    std::erase_if(tombstones, [callTime](const auto &entry) { return !(entry.second > callTime); });

    // `stored` is sorted by id, so `order` keeps the sequence in which ids were first seen.
    QStringList order;
    std::map<QString, DocumentMap> stored;
    // The document's schedules first. An element that is not a map is skipped on its own
    // rather than costing the whole list.
    if (const auto it = document.find(sessionsKey); it != document.end() && it->second.list()) {
        for (const DocumentValue &element : *it->second.list()) {
            const DocumentMap *schedule = element.map();
            if (!schedule)
                continue;
            const std::optional<QString> id = scheduleId(*schedule);
            if (!id || tombstones.count(*id))
                continue;
            // A repeated id keeps its first place but takes the last content: A1, B, A2 becomes
            // A2, B.
            if (!stored.count(*id))
                order.append(*id);
            stored.insert_or_assign(*id, *schedule);
        }
    }
    for (const DocumentMap &schedule : localSessions) {
        const std::optional<QString> id = scheduleId(schedule);
        if (!id || tombstones.count(*id))
            continue;
        const auto existing = stored.find(*id);
        if (existing == stored.end()) {
            order.append(*id);
            stored.emplace(*id, schedule);
        } else if (!(modifiedAt(schedule) < modifiedAt(existing->second))) {
            // Reached unless the local copy is older: against a stored date of 5, a local 5
            // replaces it and a local 4 does not. The place in `order` is unchanged.
            existing->second = schedule;
        }
    }

    DocumentList merged;
    merged.reserve(size_t(order.size()));
    // Each id in `order` was stored along with it, so `at` finds it.
    for (const QString &id : order)
        merged.push_back(stored.at(id));

    DocumentMap deleted;
    for (const auto &[id, time] : tombstones)
        deleted.emplace(id, time);

    MergedSessionsWrite write;
    // The further updates go in first so that the merged values below override any same-named
    // fields.
    write.fields = additionalUpdates;
    // The count must be taken before the list is moved away on the next line.
    write.mergedCount = qint64(merged.size());
    write.fields.insert_or_assign(sessionsKey, std::move(merged));
    write.fields.insert_or_assign(deletedKey, std::move(deleted));
    mergeStopTombstones(document, additionalUpdates, callTime, write.fields);
    return write;
}

qint64 mergedCountFromTransactionResult(const DocumentValue &result)
{
    return result.toInteger().value_or(0);
}
