/*
 * Runs one set of typed reads and writes against both the memory and the file store, then checks
 * what the file store keeps on disk. The file tests open a second FilePreferences on the same
 * path, so that the values come from the file and not from the first object. Files written by hand
 * cover broken JSON and an entry that lacks its value.
 */
#include "Platform/Runtime/Preferences.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Leaves blob, list, number and flag set and text removed; the reopening test relies on exactly
// that state.
void exerciseTypedValues(Preferences &prefs)
{
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end: two bytes and "json" make 6.
    prefs.setData("blob", QByteArray("\x00\x01json", 6));
    prefs.setString("text", "hello");
    prefs.setStringList("list", {"a", "b"});
    prefs.setDouble("number", 2.5);
    prefs.setBool("flag", true);

    EXPECT_EQ(prefs.data("blob"), QByteArray("\x00\x01json", 6));
    EXPECT_EQ(prefs.string("text"), QString("hello"));
    EXPECT_EQ(prefs.stringList("list"), (QStringList{"a", "b"}));
    EXPECT_EQ(prefs.doubleValue("number"), 2.5);
    EXPECT_EQ(prefs.boolValue("flag"), true);
    // A value of another kind reads as none.
    EXPECT_FALSE(prefs.data("text"));
    EXPECT_FALSE(prefs.string("blob"));
    EXPECT_FALSE(prefs.boolValue("missing"));
    // boolValue gives an empty optional for a missing key, while boolForKey falls back to false.
    EXPECT_FALSE(prefs.boolForKey("missing"));

    prefs.remove("text");
    EXPECT_FALSE(prefs.contains("text"));
}

} // namespace

TEST(Preferences, MemoryKeepsTypedValues)
{
    MemoryPreferences prefs;
    exerciseTypedValues(prefs);
}

TEST(Preferences, FileKeepsTypedValuesAcrossReopen)
{
    TestFolder folder;
    const QString path = folder.file("config/preferences.json");
    {
        // The inner scope ends the first store before the file is opened again.
        FilePreferences prefs(path);
        exerciseTypedValues(prefs);
    }
    FilePreferences reopened(path);
    EXPECT_EQ(reopened.data("blob"), QByteArray("\x00\x01json", 6));
    EXPECT_EQ(reopened.stringList("list"), (QStringList{"a", "b"}));
    EXPECT_EQ(reopened.doubleValue("number"), 2.5);
    EXPECT_EQ(reopened.boolValue("flag"), true);
    EXPECT_FALSE(reopened.contains("text"));
    EXPECT_TRUE(reopened.synchronize());
}

TEST(Preferences, FileWithDottedAndSlashedKeys)
{
    TestFolder folder;
    FilePreferences prefs(folder.file("p.json"));
    prefs.setString("chat.faq.cache.v1", "x");
    prefs.setString("MacPermissions/didRequest", "y");
    // The first store is still open and was not synchronized, so each set must already have
    // reached the file.
    FilePreferences reopened(folder.file("p.json"));
    // Dots and slashes belong to the name; the key must come back whole, not as a path into nested
    // objects.
    EXPECT_EQ(reopened.string("chat.faq.cache.v1"), QString("x"));
    EXPECT_EQ(reopened.string("MacPermissions/didRequest"), QString("y"));
}

TEST(Preferences, UnreadableFileStartsEmpty)
{
    TestFolder folder;
    QFile f(folder.file("broken.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{not json");
    // Closed first so that the bytes are in the file before the store reads it.
    f.close();
    FilePreferences prefs(folder.file("broken.json"));
    EXPECT_FALSE(prefs.contains("anything"));
}

TEST(Preferences, FileEntryWithoutAValueReadsAsMissingAndStaysSo)
{
    TestFolder folder;
    QFile f(folder.file("p.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Here t names the kind and v holds the value; "empty" has a kind but no v. The intact entry
    // beside it must still be read.
    f.write(R"({"empty":{"t":"json"},"text":{"t":"string","v":"x"}})");
    f.close();
    FilePreferences prefs(folder.file("p.json"));
    EXPECT_FALSE(prefs.contains("empty"));
    EXPECT_EQ(prefs.string("text"), QString("x"));
    ASSERT_TRUE(prefs.synchronize());
    FilePreferences reopened(folder.file("p.json"));
    EXPECT_FALSE(reopened.contains("empty"));
    // The stored form of a missing value must also be the same before and after the round trip,
    // not merely absent for contains.
    EXPECT_EQ(reopened.value("empty"), prefs.value("empty"));
}
