/*
 * Checks PropertyList in both directions: maps written as XML and read back, and binary lists read
 * from a fixture. Malformed, truncated or too deeply nested input must give a result that tests
 * false, with the reason in the optional error string. Since QVariant converts freely between
 * kinds, some checks look at the stored type as well as the value. The last test reads the
 * application's own information list through StandardAppPaths.
 */
#include "Platform/AppPaths.h"
#include "Platform/PropertyList.h"
#include "Support/AppBundleFixtures.h"

#include <gtest/gtest.h>

TEST(PropertyList, RoundTripsEveryKind)
{
    QVariantMap root;
    root["Label"] = "com.jqv.dorv.keepalive";
    root["ProgramArguments"] = QVariantList{"/usr/bin/dorv", "--background"};
    root["KeepAlive"] = true;
    root["RunAtLoad"] = false;
    root["ThrottleInterval"] = qint64(10);
    root["Ratio"] = 0.5;
    root["Blob"] = QByteArray("abc");
    const QByteArray xml = PropertyList::serialize(root);
    const auto parsed = PropertyList::parse(xml);
    ASSERT_TRUE(parsed);
    const QVariantMap back = parsed->toMap();
    EXPECT_EQ(back["Label"].toString(), "com.jqv.dorv.keepalive");
    EXPECT_EQ(back["ProgramArguments"].toList().size(), 2);
    EXPECT_EQ(back["KeepAlive"].toBool(), true);
    // The type is checked rather than the value, because toBool() on a missing entry is false too
    // and would hide a lost key.
    EXPECT_EQ(back["RunAtLoad"].typeId(), QMetaType::Bool);
    EXPECT_EQ(back["ThrottleInterval"].toLongLong(), 10);
    EXPECT_EQ(back["Ratio"].toDouble(), 0.5);
    EXPECT_EQ(back["Blob"].toByteArray(), QByteArray("abc"));
}

TEST(PropertyList, RejectsMalformedInput)
{
    // Three separate faults: a root that is no plist, a dictionary value without a key before it,
    // and an integer whose text is no number.
    EXPECT_FALSE(PropertyList::parse("<html/>"));
    EXPECT_FALSE(PropertyList::parse("<plist><dict><string>no key</string></dict></plist>"));
    EXPECT_FALSE(PropertyList::parse("<plist><integer>x</integer></plist>"));
}

// A file of deeply nested arrays and dictionaries is refused instead of overflowing the stack.
TEST(PropertyList, RefusesNestingDeeperThanItReads)
{
    // Wraps one true value in the given number of containers: depth 2 with arrays gives
    // <plist><array><array><true/></array></array></plist>. For dictionaries the opening part
    // carries the key, so each level is well formed and only the depth can be at fault.
    auto nested = [](int depth, const QByteArray &open, const QByteArray &close) {
        return "<plist>" + open.repeated(depth) + "<true/>" + close.repeated(depth) + "</plist>";
    };
    // Moderate depths must still be read, so the limit may not fall below 200 arrays or 100
    // dictionaries.
    EXPECT_TRUE(PropertyList::parse(nested(200, "<array>", "</array>")));
    EXPECT_TRUE(PropertyList::parse(nested(100, "<dict><key>k</key>", "</dict>")));
    QString error;
    EXPECT_FALSE(PropertyList::parse(nested(100000, "<array>", "</array>"), &error));
    EXPECT_EQ(error, "nested too deeply");
    EXPECT_FALSE(PropertyList::parse(nested(100000, "<dict><key>k</key>", "</dict>")));
}

TEST(PropertyList, ReadsBinaryListsWithTheSameTypes)
{
    const auto parsed = PropertyList::parse(appbundles::binaryInfoPlist());
    ASSERT_TRUE(parsed);
    const QVariantMap root = parsed->toMap();
    EXPECT_EQ(root["CFBundleIdentifier"], QVariant(QStringLiteral("com.example.binary")));
    EXPECT_EQ(root["CFBundleName"], QVariant(QStringLiteral("Binary Tool")));
    // toLongLong() would also convert a string or a double, so the type is checked first.
    EXPECT_EQ(root["CFBundleVersionNumber"].typeId(), QMetaType::LongLong);
    EXPECT_EQ(root["CFBundleVersionNumber"].toLongLong(), 42);
    EXPECT_EQ(root["Enabled"].typeId(), QMetaType::Bool);
    EXPECT_EQ(root["Ratio"].toDouble(), 1.5);
    EXPECT_EQ(root["Tags"].toList(), (QVariantList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(root["Blob"].toByteArray(), QByteArray::fromHex("0001"));

    QString error;
    // A binary list keeps the trailer that locates its objects at the very end. Cutting the data
    // to 40 bytes loses it, and the bare header below has none either.
    EXPECT_FALSE(PropertyList::parse(appbundles::binaryInfoPlist().left(40), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(PropertyList::parse(QByteArray("bplist00")));
}

TEST(AppPaths, BundledInformationListHasTheAppGroup)
{
    StandardAppPaths paths;
    EXPECT_EQ(paths.infoList().value("AppGroupIdentifier").toString(), "group.com.jqv.dorv");
}
