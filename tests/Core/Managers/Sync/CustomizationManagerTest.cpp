/*
 * Runs a CustomizationManager over a device's standard preferences, an in-memory suite and a
 * SQLite-backed cloud document, and checks which copy of the look wins and where a change ends up.
 * A test seeds the preferences first, then calls make(), because the manager picks its stored look
 * at construction. Changes then come in through a setter, save(), applyRemote() or a sign-out.
 * Cloud writes finish asynchronously, so settle() has to run before the document or the push log
 * is read. The look, the share flag and the modification stamp travel together, and the stamp
 * decides between local and remote.
 */
#include "Core/Managers/Sync/CustomizationManager.h"

#include "Core/Managers/Support/StoreTestSupport.h"
#include "Core/Services/UserService.h"
#include "Platform/Browser/BrowserService.h"

using namespace StoreTest;

namespace {

// Preferences spell this key with a small d, while the document field for the same look is
// DorvScreenCustomization. The flag and stamp keys are spelled alike in both places.
const QString kKey = QStringLiteral("dorvScreenCustomization");

// Only the title varies, so a test can tell from the title alone which stored copy was chosen.
DorvScreenCustomization look(const QString &title)
{
    return {title, QStringLiteral("Back to work"), QStringLiteral("black"), QStringLiteral("secondary")};
}

// Gives the exact bytes expected in preferences, so comparing with it checks the stored encoding
// as well as the values.
QByteArray encodedLook(const DorvScreenCustomization &value)
{
    return Json::serialize(value.toJson());
}

class CustomizationManagerTest : public testing::Test {
protected:
    // Members are initialised in declaration order, so folder, clock and loop have to stay
    // declared above device, which takes all three.
    CustomizationManagerTest() : clock(startOfTest()), loop(&clock), device(folder.file("cloud.sqlite"), clock, loop) {}

    // Calling it again replaces the manager but keeps the preferences, which acts as an app
    // restart over the same stored data. Passing false hands the manager a null suite.
    CustomizationManager &make(bool withSuite = true)
    {
        manager = std::make_unique<CustomizationManager>(device.prefs, withSuite ? &suite : nullptr,
                                                         QStringLiteral("group.test"), device.backend, clock,
                                                         device.notifications);
        return *manager;
    }

    // Waits until the database has written what the manager sent.
    void settle()
    {
        // The order matters: the database first finishes its work, then the main loop runs what
        // that work queued. Swapped, results arriving late would still be pending when the test
        // goes on to its checks.
        device.db.waitForIdle();
        loop.runPending();
    }

    TestFolder folder;
    ConsoleRecorder console;
    SimulatedClock clock;
    SimulatedMainLoop loop;
    Device device;
    MemoryPreferences suite;
    // Declared last so that it is destroyed first, while the preferences, suite, clock and backend
    // it was built with still exist.
    std::unique_ptr<CustomizationManager> manager;
};

} // namespace

TEST_F(CustomizationManagerTest, FirstStart_BuiltInLookAndNothingWritten)
{
    make();
    EXPECT_EQ(manager->dorvScreenCustomization(), CustomizationManager::builtInCustomization());
    EXPECT_EQ(manager->dorvScreenCustomization().title, "App dorved");
    EXPECT_EQ(manager->dorvScreenCustomization().message, "Stay focused! Go Work!");
    EXPECT_FALSE(manager->useForAllDevices());
    EXPECT_FALSE(manager->hasStoredCustomization());
    // Showing the built-in look must not store it. Otherwise a default would be taken for a look
    // the user had chosen, and hasStoredCustomization() could no longer tell the two apart.
    EXPECT_TRUE(device.prefs.keys().isEmpty());
    EXPECT_TRUE(suite.keys().isEmpty());
}

TEST_F(CustomizationManagerTest, LookStoredOnlyInStandardPreferencesIsCopiedToTheSuite)
{
    device.prefs.setData(kKey, encodedLook(look("Old")));
    device.prefs.setBool("DorvScreenCustomizationShared", true);
    make();
    EXPECT_EQ(manager->dorvScreenCustomization().title, "Old");
    EXPECT_TRUE(manager->useForAllDevices());
    // No save was made, so the copy into the suite comes from starting the manager.
    EXPECT_EQ(suite.data(kKey), encodedLook(look("Old")));
}

TEST_F(CustomizationManagerTest, UndecodableCopyIsPassedOver)
{
    QJsonObject partial = look("Partial").toJson();
    // One missing member makes the whole look undecodable. The remaining members are not topped up
    // with defaults; the next store is tried instead.
    partial.remove("textColor");
    suite.setData(kKey, Json::serialize(partial));
    device.prefs.setData(kKey, encodedLook(look("Standard")));
    make();
    EXPECT_EQ(manager->dorvScreenCustomization().title, "Standard");
    EXPECT_TRUE(manager->hasStoredCustomization());

    // Now neither store has a usable look. Getting the built-in one also shows that the first
    // start did not leave a readable "Standard" copy in the suite.
    device.prefs.setData(kKey, Json::serialize(partial));
    make();
    EXPECT_EQ(manager->dorvScreenCustomization(), CustomizationManager::builtInCustomization());
}

TEST_F(CustomizationManagerTest, WithoutSuiteStandardPreferencesServe)
{
    make(false);
    EXPECT_FALSE(manager->hasStoredCustomization());
    manager->setDorvScreenCustomization(look("Here"));
    EXPECT_TRUE(manager->hasStoredCustomization());
    EXPECT_EQ(device.prefs.data(kKey), encodedLook(look("Here")));
}

TEST_F(CustomizationManagerTest, Save_SignedOutStoresLocallyAndSendsNothing)
{
    // Signing out comes before make(), so the manager never sees a signed-in user in this test.
    device.auth.setCurrentUser(std::nullopt);
    make();
    manager->save(look("Mine"), true);
    settle();
    EXPECT_EQ(suite.data(kKey), encodedLook(look("Mine")));
    EXPECT_EQ(device.prefs.data(kKey), encodedLook(look("Mine")));
    EXPECT_EQ(device.prefs.boolValue("DorvScreenCustomizationShared"), true);
    // The clock has not been advanced, so the stamp of the save equals the start of the test, in
    // seconds since 1970.
    EXPECT_EQ(device.prefs.doubleValue("DorvScreenCustomizationModifiedAt"), seconds1970(startOfTest()));
    EXPECT_FALSE(device.document().has_value());
}

TEST_F(CustomizationManagerTest, Save_SignedInSendsLookFlagAndStampEvenWithFlagOff)
{
    make();
    // The unrelated name field is there to show that the push merges into the document instead of
    // replacing it.
    device.writeDocument({{"name", "Someone"}});
    manager->save(look("Mine"), false);
    settle();
    const DocumentFields doc = device.documentFields();
    // The look is stored as a nested map, not as serialized text. It is sent even though sharing
    // is off, together with the flag that says so.
    EXPECT_EQ(doc.at("DorvScreenCustomization"), DocumentValue::fromJson(QJsonValue(look("Mine").toJson())));
    EXPECT_EQ(doc.at("DorvScreenCustomizationShared"), DocumentValue(false));
    EXPECT_EQ(doc.at("DorvScreenCustomizationModifiedAt").toDouble(), seconds1970(startOfTest()));
    EXPECT_EQ(doc.at("name"), DocumentValue("Someone"));
}

TEST_F(CustomizationManagerTest, Save_FailedPushIsLoggedAndLocalStateStays)
{
    make();
    // The push is a merge, so the failure is armed for that operation, and before save() triggers
    // it. The error's text reappears in the logged line.
    device.db.injectFailure(SqliteDocumentDatabase::Operation::Merge,
                            DocumentError{DocumentError::Code::Unavailable, QStringLiteral("offline")});
    manager->save(look("Mine"), true);
    settle();
    EXPECT_TRUE(console.contains("⚠️ [Customization] Failed to push to backend: offline"));
    EXPECT_EQ(manager->dorvScreenCustomization().title, "Mine");
}

// One row of the table for applyRemote(). An empty optional means that the preference or document
// field is absent, which differs from a zero or false value.
struct RemoteCase {
    const char *label;
    std::optional<double> localStamp;
    std::optional<DocumentValue> remoteFlag;
    std::optional<DocumentValue> remoteStamp;
    std::optional<DocumentValue> remoteLook;
    // Tells whether the remote stamp replaces the local one. It is separate from titleAfter
    // because a newer update can be accepted without its look being usable.
    bool stampTaken;
    bool flagAfter;
    QString titleAfter;
};

class CustomizationApplyRemote : public CustomizationManagerTest, public testing::WithParamInterface<RemoteCase> {};

TEST_P(CustomizationApplyRemote, NewerSharedLookWins)
{
    const RemoteCase &c = GetParam();
    device.prefs.setData(kKey, encodedLook(look("Local")));
    if (c.localStamp)
        device.prefs.setDouble("DorvScreenCustomizationModifiedAt", *c.localStamp);
    make();
    DocumentFields fields;
    if (c.remoteFlag)
        fields.emplace("DorvScreenCustomizationShared", *c.remoteFlag);
    if (c.remoteStamp)
        fields.emplace("DorvScreenCustomizationModifiedAt", *c.remoteStamp);
    if (c.remoteLook)
        fields.emplace("DorvScreenCustomization", *c.remoteLook);

    // The fields are handed over directly, without a trip through the database, so the results can
    // be checked without settle().
    manager->applyRemote(fields);
    EXPECT_EQ(manager->useForAllDevices(), c.flagAfter);
    EXPECT_EQ(manager->dorvScreenCustomization().title, c.titleAfter);
    // remoteStamp is dereferenced just when stampTaken is true, so a row that sets stampTaken must
    // also give a remote stamp. With no local stamp the expected value is 0.
    EXPECT_EQ(device.prefs.doubleForKey("DorvScreenCustomizationModifiedAt"),
              c.stampTaken ? c.remoteStamp->toDouble().value() : c.localStamp.value_or(0));
    // Whichever look won, the suite must hold it: "Local" was copied there at start, and "Remote"
    // has to overwrite it.
    EXPECT_EQ(suite.data(kKey), encodedLook(manager->dorvScreenCustomization()));
}

const DocumentValue kRemoteLook = DocumentValue::fromJson(QJsonValue(look("Remote").toJson()));

// The remote stamp must be strictly greater: 200 beats 100, and 5 beats a missing stamp counted as
// 0, but 100 against 100 and 0 against nothing change nothing. A flag that is absent or not a
// boolean, such as the number 1, rejects the whole update despite the stamp of 200. A malformed
// look still lets flag and stamp through, and the local look stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, CustomizationApplyRemote,
    testing::Values(
        RemoteCase{"NewerSharedValidLook", 100.0, DocumentValue(true), DocumentValue(200.0), kRemoteLook, true, true,
                   "Remote"},
        RemoteCase{"NoLocalStamp", std::nullopt, DocumentValue(true), DocumentValue(qint64(5)), kRemoteLook, true, true,
                   "Remote"},
        RemoteCase{"SameStamp", 100.0, DocumentValue(true), DocumentValue(100.0), kRemoteLook, false, false, "Local"},
        RemoteCase{"RemoteStampZero", std::nullopt, DocumentValue(true), DocumentValue(0.0), kRemoteLook, false, false,
                   "Local"},
        RemoteCase{"NewerFlagOff", 100.0, DocumentValue(false), DocumentValue(200.0), kRemoteLook, true, false,
                   "Local"},
        RemoteCase{"NoFlagMember", 100.0, std::nullopt, DocumentValue(200.0), kRemoteLook, false, false, "Local"},
        RemoteCase{"FlagNotBoolean", 100.0, DocumentValue(1), DocumentValue(200.0), kRemoteLook, false, false, "Local"},
        RemoteCase{"MalformedLook", 100.0, DocumentValue(true), DocumentValue(200.0),
                   DocumentValue(DocumentMap{{"title", "Only a title"}}), true, true, "Local"},
        RemoteCase{"LookNotAMap", 100.0, DocumentValue(true), DocumentValue(200.0), DocumentValue("Remote"), true, true,
                   "Local"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(CustomizationManagerTest, SignOut_ForgetsLookFlagAndStamp)
{
    make();
    manager->save(look("Mine"), true);
    settle();
    // The service is not given the manager. The two share just the backend, preferences, clock and
    // notifications, so the reset has to reach the manager through those.
    UserService users(device.backend, device.prefs, clock, device.notifications);
    // signOut() returns an optional error, so an empty result means success.
    ASSERT_FALSE(users.signOut().has_value());
    EXPECT_EQ(manager->dorvScreenCustomization(), CustomizationManager::builtInCustomization());
    EXPECT_FALSE(manager->useForAllDevices());
    EXPECT_FALSE(manager->hasStoredCustomization());
    EXPECT_FALSE(device.prefs.contains("DorvScreenCustomizationModifiedAt"));
    EXPECT_FALSE(device.prefs.contains("DorvScreenCustomizationShared"));
}

TEST_F(CustomizationManagerTest, BrowsersGetTheStoredLookOnStartAndOnEveryChange)
{
    using BrowserProtocol::Look;
    make();
    SimulatedBrowserService browsers;
    manager->followBrowsers(browsers);
    // The browser page has a default of its own, "This site is dorved", and not the app's built-in
    // "App dorved". Having no stored look therefore must not send the built-in one.
    EXPECT_EQ(browsers.look(), BrowserProtocol::defaultLook()) << "no stored look: the page's own";
    EXPECT_EQ(browsers.look()->title, "This site is dorved");

    manager->save({QStringLiteral("Not now"), QStringLiteral("<b>Later</b>"), QStringLiteral("Secondary"),
                   QStringLiteral("teal")},
                  false);
    // Colour names are lower-cased, so "Secondary" becomes "secondary", and the unknown "teal"
    // falls back to "primary". The markup in the message passes through unchanged. This is checked
    // before settle(), so browsers do not wait for the cloud write.
    EXPECT_EQ(browsers.look(), (Look{QStringLiteral("Not now"), QStringLiteral("<b>Later</b>"),
                                     QStringLiteral("secondary"), QStringLiteral("primary")}));
    settle();
    UserService users(device.backend, device.prefs, clock, device.notifications);
    ASSERT_FALSE(users.signOut().has_value());
    EXPECT_EQ(browsers.look(), BrowserProtocol::defaultLook()) << "the signed-out account's look goes";
}
