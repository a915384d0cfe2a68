/*
 * Covers reading and writing property lists: a round trip through serialize and parse, the binary
 * format, and the refusal of malformed or excessive input. The parser returns an empty optional on
 * failure and can fill in an error text, which several tests compare. Binary input comes from a
 * fixture or is assembled byte by byte by binaryArrays, which lets a test shape the references
 * between objects freely. A last test reads the application's own information list.
 */
#include "Platform/Runtime/AppPaths.h"
#include "Platform/System/PropertyList.h"
#include "Support/AppBundleFixtures.h"

#include <functional>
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
    // toBool would also give false for a missing key or a zero, so the type is checked to prove
    // that a real boolean came back.
    EXPECT_EQ(back["RunAtLoad"].typeId(), QMetaType::Bool);
    EXPECT_EQ(back["ThrottleInterval"].toLongLong(), 10);
    EXPECT_EQ(back["Ratio"].toDouble(), 0.5);
    EXPECT_EQ(back["Blob"].toByteArray(), QByteArray("abc"));
}

TEST(PropertyList, RejectsMalformedInput)
{
    EXPECT_FALSE(PropertyList::parse("<html/>"));
    // Inside a dictionary a value has to follow a key; here the string comes first.
    EXPECT_FALSE(PropertyList::parse("<plist><dict><string>no key</string></dict></plist>"));
    EXPECT_FALSE(PropertyList::parse("<plist><integer>x</integer></plist>"));
}

// A file of deeply nested arrays and dictionaries is refused instead of overflowing the stack.
TEST(PropertyList, RefusesNestingDeeperThanItReads)
{
    // With depth 2 and array tags this gives two opening tags, one true element and two closing
    // tags inside the plist element.
    auto nested = [](int depth, const QByteArray &open, const QByteArray &close) {
        return "<plist>" + open.repeated(depth) + "<true/>" + close.repeated(depth) + "</plist>";
    };
    // These depths have to stay readable, so a lower nesting limit in the parser would fail here.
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
    // The type is checked besides the value because a number held as text or as a double would
    // convert to 42 as well.
    EXPECT_EQ(root["CFBundleVersionNumber"].typeId(), QMetaType::LongLong);
    EXPECT_EQ(root["CFBundleVersionNumber"].toLongLong(), 42);
    EXPECT_EQ(root["Enabled"].typeId(), QMetaType::Bool);
    EXPECT_EQ(root["Ratio"].toDouble(), 1.5);
    EXPECT_EQ(root["Tags"].toList(), (QVariantList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(root["Blob"].toByteArray(), QByteArray::fromHex("0001"));

    QString error;
    // A binary list keeps its trailer in its last bytes, so the first 40 alone no longer say where
    // the objects are.
    EXPECT_FALSE(PropertyList::parse(appbundles::binaryInfoPlist().left(40), &error));
    EXPECT_FALSE(error.isEmpty());
    // The signature by itself selects the binary format but has nothing behind it.
    EXPECT_FALSE(PropertyList::parse(QByteArray("bplist00")));
}

// A binary list whose object `i` is an array of `refs(i)` (object indexes); the last object is
// `false`. Object 0 is the root.
static QByteArray binaryArrays(int count, const std::function<QList<quint32>(int)> &refs)
{
    // Appends the lowest size bytes of the value, highest first: 258 in four bytes becomes 00 00
    // 01 02.
    auto bigEndian = [](QByteArray &out, quint64 value, int size) {
        for (int i = size - 1; i >= 0; --i)
            out.append(char((value >> (8 * i)) & 0xFF));
    };
    QByteArray data("bplist00");
    QList<quint64> offsets;
    for (int i = 0; i < count; ++i) {
        // Offsets count from the start of the file, signature included, so object 0 is at 8.
        offsets.append(quint64(data.size()));
        if (i == count - 1) {
            data.append(char(0x08));
            continue;
        }
        const QList<quint32> items = refs(i);
        // The low four bits of the marker hold the number of items, so refs may return at most 14;
        // 15 would announce a separate count. One item gives 0xA1.
        data.append(char(0xA0 | items.size()));
        for (quint32 item : items)
            bigEndian(data, item, 4);
    }
    // With three objects of the chain kind the arrays take five bytes each and false takes one, so
    // the offsets are 8, 13 and 18 and the table starts at 19.
    const quint64 table = quint64(data.size());
    for (quint64 offset : offsets)
        bigEndian(data, offset, 4);
    // The trailer is 32 bytes: six zeros, the widths of an offset and of a reference, then the
    // object count, the root's index and the table's position in eight bytes each. The two widths
    // must match the four bytes written above.
    data.append(QByteArray(6, '\0'));
    data.append(char(4));
    data.append(char(4));
    bigEndian(data, quint64(count), 8);
    bigEndian(data, 0, 8);
    bigEndian(data, table, 8);
    return data;
}

// Objects that refer to each other nest deeper, expand further or loop: refused before
// anything reads them.
TEST(PropertyList, RefusesBinaryListsThatNestTooDeepOrExpandWithoutBound)
{
    // Object i holds just object i + 1, so 200 objects make 199 nested arrays around the final
    // false.
    auto chain = [](int i) { return QList<quint32>{quint32(i + 1)}; };
    const auto shallow = PropertyList::parse(binaryArrays(200, chain));
    ASSERT_TRUE(shallow);
    EXPECT_EQ(shallow->toList().size(), 1);

    QString error;
    EXPECT_FALSE(PropertyList::parse(binaryArrays(200000, chain), &error));
    EXPECT_EQ(error, "nested too deeply");

    // Forty levels of two references to the next object: 2^40 objects once expanded.
    EXPECT_FALSE(PropertyList::parse(binaryArrays(41, [](int i) { return QList<quint32>{quint32(i + 1), quint32(i + 1)}; }),
                                     &error));
    // Forty levels are well within the depth accepted above, so it is the expanded count that
    // stops this one.
    EXPECT_EQ(error, "too many objects");
    // Ten levels of it expand to about two thousand: read.
    EXPECT_TRUE(PropertyList::parse(binaryArrays(11, [](int i) { return QList<quint32>{quint32(i + 1), quint32(i + 1)}; })));

    // An array that holds itself, and a reference past the last object.
    EXPECT_FALSE(PropertyList::parse(binaryArrays(3, [](int i) { return QList<quint32>{quint32(i)}; }), &error));
    // Object 0 refers to itself, and the loop is reported as an unreadable list rather than as
    // deep nesting.
    EXPECT_EQ(error, "unreadable binary property list");
    // Index 7 lies outside the three objects, 0 to 2.
    EXPECT_FALSE(PropertyList::parse(binaryArrays(3, [](int) { return QList<quint32>{7}; })));
}

TEST(AppPaths, BundledInformationListHasTheAppGroup)
{
    StandardAppPaths paths;
    EXPECT_EQ(paths.infoList().value("AppGroupIdentifier").toString(), "group.com.jqv.dorv");
}
