#pragma once

#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

// The body of the transaction that merges the schedule list "Sessions" and the delete
// tombstones "deletedScheduleIds" of a user document entry by entry. It depends only on its
// arguments, so the database may run it any number of times under contention.
namespace SessionsTransaction {

struct Result {
    // Everything the transaction merge-sets into the document: the further fields with the
    // merged "Sessions" and "deletedScheduleIds" put over them.
    QVariantMap write;
    // The number of schedules in the merged "Sessions" list.
    int mergedCount = 0;
};

// `documentFields` is empty for a missing document. `localDeletedScheduleIds` and the
// document's tombstones are expiries in seconds since 1970; a tombstone that is not later
// than `callTime` has expired.
Result merge(const QVariantMap &documentFields, const QVariantList &localSessions,
             const QMap<QString, double> &localDeletedScheduleIds, const QVariantMap &additionalUpdates,
             double callTime);

// A document value read as a number: any integer or floating-point value, never a Boolean.
std::optional<double> numberValue(const QVariant &value);

} // namespace SessionsTransaction
