#pragma once

#include "Platform/Cloud/DocumentValue.h"

#include <map>
#include <vector>

// What one run of the schedule-merging transaction writes.
struct MergedSessionsWrite {
    // The merge-set: the further fields with "Sessions" and "deletedScheduleIds" put in.
    DocumentFields fields;
    qint64 mergedCount = 0;
};

// The body of the schedule-merging transaction, without the database: merges the document's
// "Sessions" and "deletedScheduleIds" with the local schedules and delete tombstones (seconds
// since 1970). A tombstone lives while its time is later than `callTime`; a tombstoned schedule
// is dropped from both sides; the document's order wins for schedules on both sides and
// local-only schedules follow in local order; of two copies the one with the later
// "lastModifiedAt" wins, the local one on a tie. The stop maps are merged as the delete map is,
// and the written "ActiveSessions" leaves out every record a live merged stop tombstone holds.
// Pure: it may run any number of times.
MergedSessionsWrite mergeSessionsTransactionBody(const DocumentFields &document,
                                                 const std::vector<DocumentMap> &localSessions,
                                                 const std::map<QString, double> &localDeletedScheduleIds,
                                                 const DocumentFields &additionalUpdates, double callTime);

// The transaction's result as a count: an integer as it is, anything else 0.
qint64 mergedCountFromTransactionResult(const DocumentValue &result);
