/*
 * Merges a document's schedules and delete tombstones with the local ones, on QVariant data, and
 * returns the fields to write with the schedule count. Tombstones are settled first, as the live
 * ones keep schedules of either side out of the list. Document schedules then set the order, and
 * local ones replace them or follow. Other fields of the further updates pass through unchanged,
 * and no state outlives a call.
 */
#include "Core/Services/SessionsTransaction.h"

#include <QHash>
#include <QStringList>
#include <limits>

namespace SessionsTransaction {

// Goes by the stored type because QVariant would also convert text: the string "5" gives no number
// here.
std::optional<double> numberValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

namespace {

bool isMap(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantMap;
}

std::optional<QString> idOf(const QVariantMap &schedule)
{
    // A missing key yields an invalid QVariant, which fails the type test just as a non-text id
    // does.
    const QVariant id = schedule.value(QStringLiteral("id"));
    if (id.typeId() != QMetaType::QString)
        return std::nullopt;
    return id.toString();
}

// An absent or non-numeric date ranks lowest, so it loses to any ordinary date and ties with
// another absent one.
double modifiedAt(const QVariantMap &schedule)
{
    return numberValue(schedule.value(QStringLiteral("lastModifiedAt")))
        .value_or(std::numeric_limits<double>::lowest());
}

} // namespace

Result merge(const QVariantMap &documentFields, const QVariantList &localSessions,
             const QMap<QString, double> &localDeletedScheduleIds, const QVariantMap &additionalUpdates,
             double callTime)
{
    QMap<QString, double> tombstones;
    const QVariant remoteTombstones = documentFields.value(QStringLiteral("deletedScheduleIds"));
    if (isMap(remoteTombstones)) {
        const QVariantMap map = remoteTombstones.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (const auto time = numberValue(it.value()))
                tombstones.insert(it.key(), *time);
        }
    }
    for (auto it = localDeletedScheduleIds.cbegin(); it != localDeletedScheduleIds.cend(); ++it) {
        const auto existing = tombstones.constFind(it.key());
        // Document 50 and local 70 leave 70; document 90 and local 70 leave 90.
        if (existing == tombstones.cend() || *existing <= it.value())
            tombstones.insert(it.key(), it.value());
    }
    QVariantMap liveTombstones;
    for (auto it = tombstones.cbegin(); it != tombstones.cend(); ++it) {
        // A tombstone ending exactly at `callTime` is already over: it is neither written back nor
        // blocks a schedule.
        if (it.value() > callTime)
            liveTombstones.insert(it.key(), it.value());
    }

    // QHash has no stable order, so `order` records where each id first appeared.
    QStringList order;
    QHash<QString, QVariantMap> byId;
    const QVariant remoteSessions = documentFields.value(QStringLiteral("Sessions"));
    if (remoteSessions.typeId() == QMetaType::QVariantList) {
        for (const QVariant &item : remoteSessions.toList()) {
            if (!isMap(item))
                continue;
            const QVariantMap schedule = item.toMap();
            const auto id = idOf(schedule);
            if (!id || liveTombstones.contains(*id))
                continue;
            // A second copy in the document replaces the content without adding a second place.
            if (!byId.contains(*id))
                order.append(*id);
            byId.insert(*id, schedule);
        }
    }
    for (const QVariant &item : localSessions) {
        if (!isMap(item))
            continue;
        const QVariantMap schedule = item.toMap();
        const auto id = idOf(schedule);
        if (!id || liveTombstones.contains(*id))
            continue;
        const auto stored = byId.constFind(*id);
        if (stored == byId.cend()) {
            order.append(*id);
            byId.insert(*id, schedule);
        } else if (modifiedAt(schedule) >= modifiedAt(*stored)) {
            // Equal dates also land here, so the local copy wins a tie while the schedule keeps
            // its document position.
            byId.insert(*id, schedule);
        }
    }

    QVariantList merged;
    merged.reserve(order.size());
    for (const QString &id : order)
        merged.append(byId.value(id));

    Result result;
    // Copied first, so that "Sessions" and "deletedScheduleIds" from the merge replace any that
    // the updates carry.
    result.write = additionalUpdates;
    result.write.insert(QStringLiteral("Sessions"), merged);
    result.write.insert(QStringLiteral("deletedScheduleIds"), liveTombstones);
    result.mergedCount = int(merged.size());
    return result;
}

} // namespace SessionsTransaction
