#include "Core/Services/MergeSessions.h"

#include <QStringList>
#include <limits>

namespace {

const QString sessionsKey = QStringLiteral("Sessions");
const QString deletedKey = QStringLiteral("deletedScheduleIds");
const QString idKey = QStringLiteral("id");
const QString modifiedKey = QStringLiteral("lastModifiedAt");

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
        if (!inserted && it->second <= time)
            it->second = time;
    }
    std::erase_if(tombstones, [callTime](const auto &entry) { return !(entry.second > callTime); });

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
            existing->second = schedule;
        }
    }

    DocumentList merged;
    merged.reserve(size_t(order.size()));
    for (const QString &id : order)
        merged.push_back(stored.at(id));

    DocumentMap deleted;
    for (const auto &[id, time] : tombstones)
        deleted.emplace(id, time);

    MergedSessionsWrite write;
    write.fields = additionalUpdates;
    write.mergedCount = qint64(merged.size());
    write.fields.insert_or_assign(sessionsKey, std::move(merged));
    write.fields.insert_or_assign(deletedKey, std::move(deleted));
    return write;
}

qint64 mergedCountFromTransactionResult(const DocumentValue &result)
{
    return result.toInteger().value_or(0);
}
