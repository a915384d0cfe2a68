/*
 * Checks the JSON form of DorvSharingSettings and of the MaskedApp and MaskedWebsite entries,
 * alone and in lists. The settings tests show that every key is required; the entry tests fix how
 * ids are spelled, that list order is kept, and that one bad entry rejects the whole list. Entries
 * built with make get their own id, and the equality and list tests rely on that.
 */
#include "Core/Models/DorvSharingSettings.h"
#include "Core/Models/JsonCoding.h"

#include <gtest/gtest.h>

namespace {

TEST(DorvSharingSettings, DefaultEncodesEveryField)
{
    const QJsonObject expected = Json::parseObject(
        R"({"maskedAppBundleIds":[],"maskedWebsiteDomains":[],"autoDetectSharing":true,"showNotification":true})");
    EXPECT_EQ(DorvSharingSettings().toJson(), expected);
    // Reads the hand-written object rather than the encoder's output, so decoding is checked on
    // its own.
    EXPECT_EQ(DorvSharingSettings::fromJson(expected), DorvSharingSettings());
}

TEST(DorvSharingSettings, RoundTripsAndRequiresEveryKey)
{
    DorvSharingSettings s;
    s.maskedAppBundleIds = {"com.example.mail"};
    s.maskedWebsiteDomains = {"bank.example", "mail.example"};
    s.autoDetectSharing = false;
    const QJsonObject full = s.toJson();
    EXPECT_EQ(DorvSharingSettings::fromJson(full), s);

    // full holds all the keys because toJson also writes values left at their defaults, such as
    // showNotification.
    for (const QString &key : full.keys()) {
        QJsonObject json = full;
        json.remove(key);
        EXPECT_THROW(DorvSharingSettings::fromJson(json), DecodingError) << key.toStdString();
    }
    QJsonObject json = full;
    // A single string is not accepted as a list of one.
    json.insert("maskedWebsiteDomains", "bank.example");
    EXPECT_THROW(DorvSharingSettings::fromJson(json), DecodingError);
}

TEST(MaskedEntries, EncodeIdsInUpperCaseAndReadEitherCase)
{
    // Given in lower case on purpose, so the upper-case text expected below can only come from the
    // encoder. String values in JSON compare with their case.
    const QUuid id = QUuid::fromString(QStringLiteral("6f1c2a9e-0b3d-4e5f-8a7b-9c0d1e2f3a4b"));
    const MaskedApp app{id, "Mail", "com.example.mail"};
    EXPECT_EQ(app.toJson(), Json::parseObject(R"({"id":"6F1C2A9E-0B3D-4E5F-8A7B-9C0D1E2F3A4B",)"
                                              R"("name":"Mail","bundleIdentifier":"com.example.mail"})"));
    // The lower-case spelling must give an equal entry, because ids are compared as QUuid values
    // and not as text.
    EXPECT_EQ(MaskedApp::fromJson(Json::parseObject(R"({"id":"6f1c2a9e-0b3d-4e5f-8a7b-9c0d1e2f3a4b",)"
                                                    R"("name":"Mail","bundleIdentifier":"com.example.mail"})")),
              app);

    const MaskedWebsite site{id, "bank.example"};
    EXPECT_EQ(site.toJson(),
              Json::parseObject(R"({"id":"6F1C2A9E-0B3D-4E5F-8A7B-9C0D1E2F3A4B","domain":"bank.example"})"));
    EXPECT_EQ(MaskedWebsite::fromJson(site.toJson()), site);
}

TEST(MaskedEntries, ListsRoundTripInOrder)
{
    // Each make call draws a new id, so the comparison after decoding also proves that ids are
    // kept and not created afresh.
    const QList<MaskedApp> apps{MaskedApp::make("Mail", "com.example.mail"),
                                MaskedApp::make("Chat", "com.example.chat")};
    // Placed out of alphabetical order, so a list that got sorted on the way would not compare
    // equal.
    const QList<MaskedWebsite> sites{MaskedWebsite::make("b.example"), MaskedWebsite::make("a.example")};
    EXPECT_EQ(Json::decodeList<MaskedApp>(Json::serialize(Json::encodeList(apps))), apps);
    EXPECT_EQ(Json::decodeList<MaskedWebsite>(Json::serialize(Json::encodeList(sites))), sites);
}

TEST(MaskedEntries, OneBadEntryFailsTheWholeList)
{
    // The first entry is complete and the second lacks bundleIdentifier. The result must be a
    // failure, not a list holding just the first app.
    const QByteArray apps = R"([{"id":"6F1C2A9E-0B3D-4E5F-8A7B-9C0D1E2F3A4B","name":"Mail","bundleIdentifier":"m"},)"
                            R"({"id":"7F1C2A9E-0B3D-4E5F-8A7B-9C0D1E2F3A4B","name":"Chat"}])";
    EXPECT_FALSE(Json::tryDecodeList<MaskedApp>(apps));

    // In turn: an id that is no UUID, a missing domain, a null domain, and an id in braces, a form
    // that QUuid::fromString itself would accept.
    const char *badSites[] = {
        R"([{"id":"not-a-uuid","domain":"a.example"}])",
        R"([{"id":"6F1C2A9E-0B3D-4E5F-8A7B-9C0D1E2F3A4B"}])",
        R"([{"id":"6F1C2A9E-0B3D-4E5F-8A7B-9C0D1E2F3A4B","domain":null}])",
        R"([{"id":"{6F1C2A9E-0B3D-4E5F-8A7B-9C0D1E2F3A4B}","domain":"a.example"}])",
    };
    for (const char *json : badSites)
        EXPECT_FALSE(Json::tryDecodeList<MaskedWebsite>(json)) << json;
}

TEST(MaskedEntries, EqualityComparesEveryField)
{
    const MaskedWebsite first = MaskedWebsite::make("bank.example");
    const MaskedWebsite second = MaskedWebsite::make("bank.example");
    // Same domain but separate ids, so these are two different entries.
    EXPECT_NE(first, second);
    const MaskedWebsite copy = first;
    EXPECT_EQ(copy, first);
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    EXPECT_NE((MaskedWebsite{first.id, "other.example"}), first);

    const MaskedApp app = MaskedApp::make("Mail", "com.example.mail");
    EXPECT_NE(MaskedApp::make("Mail", "com.example.mail"), app);
    EXPECT_NE((MaskedApp{app.id, "Mail 2", app.bundleIdentifier}), app);
    EXPECT_NE((MaskedApp{app.id, app.name, "com.example.other"}), app);
    EXPECT_EQ((MaskedApp{app.id, app.name, app.bundleIdentifier}), app);
    EXPECT_FALSE(app.id.isNull());
}

} // namespace
