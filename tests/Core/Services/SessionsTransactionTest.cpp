/*
 * Exercises SessionsTransaction::merge on QVariant data: a document, a local schedule list, local
 * tombstones, further fields and a call time go in, and a write map with a merged count comes out.
 * The helpers build schedule maps and read ids, names and tombstones back from that write. The
 * tests cover list order, tombstone expiry, the choice between two copies of a schedule and
 * malformed entries, and end with numberValue, which tells real numbers from values that merely
 * convert to one.
 */
#include "Core/Services/SessionsTransaction.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

constexpr double kCallTime = 1'700'000'000.0;

// `lastModifiedAt` is an optional QVariant rather than a number so that a test can leave the key
// out or store something of the wrong type, such as text.
QVariantMap schedule(const QString &id, std::optional<QVariant> lastModifiedAt = std::nullopt,
                     const QString &name = {})
{
    // An empty name falls back to the id; tests that must tell two copies apart pass their own.
    QVariantMap map{{QStringLiteral("id"), id}, {QStringLiteral("name"), name.isEmpty() ? id : name}};
    if (lastModifiedAt)
        map.insert(QStringLiteral("lastModifiedAt"), *lastModifiedAt);
    return map;
}

QStringList ids(const SessionsTransaction::Result &result)
{
    QStringList out;
    // toMap and toString never fail, so a bad entry would still add something to the list, "7" for
    // a numeric id or an empty text for a non-map, and break the expected list.
    for (const QVariant &item : result.write.value(QStringLiteral("Sessions")).toList())
        out.append(item.toMap().value(QStringLiteral("id")).toString());
    return out;
}

// Returns the first match, or an empty text when the id is absent, so callers check ids() as well
// to rule out duplicates.
QString nameOf(const SessionsTransaction::Result &result, const QString &id)
{
    for (const QVariant &item : result.write.value(QStringLiteral("Sessions")).toList()) {
        if (item.toMap().value(QStringLiteral("id")).toString() == id)
            return item.toMap().value(QStringLiteral("name")).toString();
    }
    return {};
}

QVariantMap tombstones(const SessionsTransaction::Result &result)
{
    // A missing field and an empty one both read as an empty map here.
    return result.write.value(QStringLiteral("deletedScheduleIds")).toMap();
}

} // namespace

// B exists on both sides and keeps the document's second place; C is known only locally and goes
// to the end, though it comes first in the local list.
TEST(SessionsTransaction, DocumentOnlyScheduleStaysAtItsPlaceAndLocalOnlyFollow)
{
    const QVariantMap document{{QStringLiteral("Sessions"), QVariantList{schedule("A"), schedule("B")}}};
    const auto result = SessionsTransaction::merge(document, {schedule("C"), schedule("B")}, {}, {}, kCallTime);
    EXPECT_EQ(ids(result), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(result.mergedCount, 3);
}

// The later expiry is chosen per id, not per side: A takes the local +100 over +50, while X keeps
// the document's +10 over +5.
TEST(SessionsTransaction, LocalDeleteTombstoneRemovesDocumentCopyAndKeepsLaterExpiry)
{
    const QVariantMap document{
        {QStringLiteral("Sessions"), QVariantList{schedule("A"), schedule("B")}},
        {QStringLiteral("deletedScheduleIds"), QVariantMap{{"A", kCallTime + 50}, {"X", kCallTime + 10}}}};
    const auto result = SessionsTransaction::merge(document, {}, {{"A", kCallTime + 100}, {"X", kCallTime + 5}},
                                                   {}, kCallTime);
    EXPECT_EQ(ids(result), QStringList{"B"});
    EXPECT_EQ(tombstones(result).value("A").toDouble(), kCallTime + 100);
    EXPECT_EQ(tombstones(result).value("X").toDouble(), kCallTime + 10);
}

// The boundary belongs to "expired": an expiry equal to the call time neither removes A from the
// document nor B from the local list, and is not written back.
TEST(SessionsTransaction, TombstoneExpiringAtCallTimeIsDroppedAndNoLongerRemoves)
{
    const QVariantMap document{{QStringLiteral("Sessions"), QVariantList{schedule("A")}},
                               {QStringLiteral("deletedScheduleIds"), QVariantMap{{"A", kCallTime}}}};
    const auto result = SessionsTransaction::merge(document, {schedule("B")}, {{"B", kCallTime}}, {}, kCallTime);
    EXPECT_EQ(ids(result), (QStringList{"A", "B"}));
    EXPECT_TRUE(tombstones(result).isEmpty());
}

// A deletion recorded in the document also holds against a device that still lists the schedule;
// without that, the device would bring A back with its next write.
TEST(SessionsTransaction, RemoteTombstoneRemovesLocalSchedule)
{
    const QVariantMap document{{QStringLiteral("deletedScheduleIds"), QVariantMap{{"A", qint64(kCallTime) + 60}}}};
    const auto result = SessionsTransaction::merge(document, {schedule("A"), schedule("B")}, {}, {}, kCallTime);
    EXPECT_EQ(ids(result), QStringList{"B"});
    // An integer expiry counts like a floating-point one.
    EXPECT_EQ(tombstones(result).value("A").toDouble(), kCallTime + 60);
}

// `true` is included because QVariant would readily convert it to 1; such entries must be ignored,
// neither removing a schedule nor being carried on.
TEST(SessionsTransaction, NonNumericTombstoneValuesAreSkipped)
{
    const QVariantMap document{
        {QStringLiteral("Sessions"), QVariantList{schedule("A"), schedule("B")}},
        {QStringLiteral("deletedScheduleIds"), QVariantMap{{"A", QStringLiteral("soon")}, {"B", true}}}};
    const auto result = SessionsTransaction::merge(document, {}, {}, {}, kCallTime);
    EXPECT_EQ(ids(result), (QStringList{"A", "B"}));
    EXPECT_TRUE(tombstones(result).isEmpty());
}

// `std::nullopt` leaves the key out on that side, and `localWins` names the copy expected to
// survive.
struct ModifiedCase {
    const char *label;
    std::optional<QVariant> local;
    std::optional<QVariant> remote;
    bool localWins;
};

class SessionsTransactionModifiedAt : public testing::TestWithParam<ModifiedCase> {};

TEST_P(SessionsTransactionModifiedAt, PicksTheLaterCopyWithTiesToLocal)
{
    const ModifiedCase &c = GetParam();
    const QVariantMap document{{QStringLiteral("Sessions"), QVariantList{schedule("A", c.remote, "remote")}}};
    const auto result = SessionsTransaction::merge(document, {schedule("A", c.local, "local")}, {}, {}, kCallTime);
    // Checked before the name, since the two copies must collapse into one entry.
    EXPECT_EQ(ids(result), QStringList{"A"});
    EXPECT_EQ(nameOf(result, "A"), c.localWins ? "local" : "remote");
}

// The values of -5.0e8 show that a missing time is not treated as 0: if it were, the side without
// a time would beat a negative one. Text "99" would win over 1.0 if it were parsed, so the
// expected document copy shows that it counts as missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionsTransactionModifiedAt,
    testing::Values(ModifiedCase{"Equal", QVariant(10.0), QVariant(10.0), true},
                    ModifiedCase{"BothMissing", std::nullopt, std::nullopt, true},
                    ModifiedCase{"OnlyDocumentHasOne", std::nullopt, QVariant(-5.0e8), false},
                    ModifiedCase{"OnlyLocalHasOne", QVariant(-5.0e8), std::nullopt, true},
                    ModifiedCase{"LocalLater", QVariant(11.0), QVariant(10.0), true},
                    ModifiedCase{"LocalEarlier", QVariant(9.0), QVariant(10.0), false},
                    ModifiedCase{"IntegerAgainstDouble", QVariant(qint64(11)), QVariant(10.5), true},
                    ModifiedCase{"TextIsNotANumber", QVariant(QStringLiteral("99")), QVariant(1.0), false}),
    [](const auto &info) { return std::string(info.param.label); });

// Three kinds of bad entry are mixed in, a numeric id, no id and a plain text, and the good
// schedules beside them must survive.
TEST(SessionsTransaction, MapsWithoutStringIdAreDroppedOnEitherSide)
{
    QVariantMap numericId{{QStringLiteral("id"), 7}};
    QVariantMap noId{{QStringLiteral("name"), QStringLiteral("nameless")}};
    const QVariantMap document{
        {QStringLiteral("Sessions"), QVariantList{numericId, schedule("A"), QStringLiteral("not a map")}}};
    const auto result = SessionsTransaction::merge(document, {noId, schedule("B")}, {}, {}, kCallTime);
    EXPECT_EQ(ids(result), (QStringList{"A", "B"}));
}

// The entry stays where A first appeared, before B, but carries the map that came last.
TEST(SessionsTransaction, DuplicateDocumentIdKeepsFirstPlaceWithLaterMap)
{
    const QVariantMap document{{QStringLiteral("Sessions"),
                                QVariantList{schedule("A", QVariant(1.0), "first"), schedule("B"),
                                             schedule("A", QVariant(2.0), "second")}}};
    auto result = SessionsTransaction::merge(document, {}, {}, {}, kCallTime);
    EXPECT_EQ(ids(result), (QStringList{"A", "B"}));
    EXPECT_EQ(nameOf(result, "A"), "second");

    // The local copy competes with what the duplicates collapsed to: 3.0 beats 2.0 and takes over
    // the same place.
    result = SessionsTransaction::merge(document, {schedule("A", QVariant(3.0), "local")}, {}, {}, kCallTime);
    EXPECT_EQ(ids(result), (QStringList{"A", "B"}));
    EXPECT_EQ(nameOf(result, "A"), "local");
}

TEST(SessionsTransaction, MissingDocumentGivesLocalListAndCarriesFurtherFields)
{
    // The text under `Sessions` must lose to the merged list, while `ActiveSessions`, which the
    // merge does not produce, passes through.
    const QVariantMap further{{QStringLiteral("ActiveSessions"), QVariantList{}},
                              {QStringLiteral("Sessions"), QStringLiteral("overwritten")}};
    const auto result = SessionsTransaction::merge({}, {schedule("A"), schedule("B")}, {}, further, kCallTime);
    EXPECT_EQ(ids(result), (QStringList{"A", "B"}));
    EXPECT_TRUE(result.write.contains(QStringLiteral("ActiveSessions")));
    EXPECT_TRUE(result.write.value(QStringLiteral("deletedScheduleIds")).toMap().isEmpty());
}

// Gives an optional, so a refusal is distinct from a real 0. QVariant itself would turn `true` and
// "1" into 1, which is why the type has to be checked and not just the conversion.
TEST(SessionsTransaction, NumberValueAcceptsNumbersOnly)
{
    EXPECT_EQ(SessionsTransaction::numberValue(QVariant(3)), 3.0);
    // 2^40 does not fit in a 32-bit int but is exact as a double, so a narrowing step on the way
    // would show.
    EXPECT_EQ(SessionsTransaction::numberValue(QVariant(qint64(1) << 40)), double(qint64(1) << 40));
    EXPECT_EQ(SessionsTransaction::numberValue(QVariant(2.5)), 2.5);
    EXPECT_FALSE(SessionsTransaction::numberValue(QVariant(true)));
    EXPECT_FALSE(SessionsTransaction::numberValue(QVariant(QStringLiteral("1"))));
    EXPECT_FALSE(SessionsTransaction::numberValue(QVariant()));
}
