/*
 * Creates small temporary trees of driver folders and checks which swrast_dri.so driverToLoad
 * picks from an ordered folder list, with and without render nodes. SetUp builds the tree on disk,
 * and the table rows name its folders by short names that the loop turns into full paths before
 * the call.
 */
#include "Platform/Desktop/GraphicsDriverPreload.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Folders "a" (no driver), "b" (the driver, hard-linked as a hardware driver too), "c" (a driver
// file of its own) and "d" (a folder where the driver's name is).
class GraphicsDriverPreloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        for (const char *name : {"a", "b", "c", "d/swrast_dri.so"})
            ASSERT_TRUE(QDir(root.path()).mkpath(QString::fromLatin1(name)));
        for (const char *name : {"b/swrast_dri.so", "c/swrast_dri.so"}) {
            QFile file(folder(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        // The hard link leaves b/swrast_dri.so with two names for one file, which sets it apart
        // from the driver in "c". The target has to exist first, so this follows the loop that
        // creates the files.
        ASSERT_EQ(::link(QFile::encodeName(folder("b/swrast_dri.so")).constData(),
                         QFile::encodeName(folder("b/iris_dri.so")).constData()),
                  0);
    }
    QString folder(const char *name) const { return root.path() + QLatin1Char('/') + QString::fromLatin1(name); }

    QTemporaryDir root;
};

TEST_F(GraphicsDriverPreloadTest, TheFirstFolderWithTheDriverFileWinsAndAFileOfItsOwnOnlyWithoutAGpu)
{
    const struct {
        QStringList folders;
        bool renderNodes;
        // A null pointer stands for an empty result. With render nodes, {"c", "b"} gives nothing:
        // the search ends at the file in "c" and doesn't go on to "b".
        const char *expected;
    } cases[] = {
        {{}, false, nullptr},
        {{"a"}, false, nullptr},
        {{"d"}, false, nullptr},
        {{"a", "d", "b"}, true, "b"},
        {{"b", "c"}, false, "b"},
        {{"c", "b"}, false, "c"},
        {{"c", "b"}, true, nullptr},
        {{"", "c"}, false, "c"},
    };
    for (const auto &c : cases) {
        QStringList folders;
        // An empty name stays an empty entry; passing it to folder() would name the root folder
        // instead.
        for (const QString &name : c.folders)
            folders << (name.isEmpty() ? QString() : folder(qPrintable(name)));
        const QString expected = c.expected ? folder(c.expected) + QStringLiteral("/swrast_dri.so") : QString();
        EXPECT_EQ(GraphicsDriverPreload::driverToLoad(folders, c.renderNodes), expected)
            << c.folders.join(QLatin1Char(',')).toStdString() << " render nodes " << c.renderNodes;
    }
}

} // namespace
