// Grayscale on real X servers of the test's own: RandR gamma on a two-output dummy display, and
// the compositor filter on Xvfb.

#include "Core/Managers/DorvColor/DorvColorManager.h"
#include "Platform/Desktop/ColorFilter.h"
#include "Platform/Desktop/DisplayTransferTables.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/System/ChildProcesses.h"
#include "Support/PrivateXServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <xcb/xcb.h>

using namespace std::chrono_literals;

namespace {

// Polls the condition for up to 60 seconds and reports whether it came true. The condition is
// tried before the deadline, so one that already holds returns true at once, even on a late check.
bool grayscaleWaitFor(const std::function<bool()> &condition)
{
    const QDeadlineTimer deadline(60000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Qt events have to be handled between tries, since the condition may depend on work this
        // thread's event loop delivers. The short sleep keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

// A display's own curves at its size: three different channels.
TransferTable grayscaleCurves(int size)
{
    TransferTable t;
    for (int i = 0; i < size; ++i) {
        // For size 3, x runs 0, 0.5, 1, which gives red 0, 0.5, 1, green 0, 0.25, 1 and blue 0,
        // 0.707, 1. The size must be at least 2, because the divisor is size - 1.
        const float x = float(i) / float(size - 1);
        t.red.push_back(x);
        t.green.push_back(x * x);
        t.blue.push_back(std::sqrt(x));
    }
    return t;
}

// Equal within the 16-bit steps the server keeps.
bool nearTable(const TransferTable &a, const TransferTable &b)
{
    // The lengths have to agree first, because the loop indexes all six channels by the length of
    // the first table's red.
    if (a.size() != b.size() || a.green.size() != b.green.size() || a.blue.size() != b.blue.size())
        return false;
    // One 16-bit step is 1/65535, about 1.53e-5, so the limit of 3e-5 accepts a rounding
    // difference of one step and rejects two.
    for (size_t i = 0; i < a.red.size(); ++i)
        if (std::abs(a.red[i] - b.red[i]) > 3e-5f || std::abs(a.green[i] - b.green[i]) > 3e-5f ||
            std::abs(a.blue[i] - b.blue[i]) > 3e-5f)
            return false;
    return true;
}

// All tests of this fixture share one X server, while the folder, clock, loop and preferences are
// new for each test. Screen state therefore carries over from test to test, and SetUp has to put
// it back.
class LinuxGrayscaleDisplaysTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new PrivateXServer(PrivateXServer::Kind::twoScreenDummy, DORV_TWO_SCREEN_CONFIG);
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        if (!server->isRunning())
            GTEST_SKIP() << server->problem().toStdString();
        // Both outputs must be on before the curves are written. A test that turned DUMMY1 off and
        // stopped early would otherwise leave the next one with a single display.
        ASSERT_TRUE(server->run(QStringLiteral("xrandr"),
                                {QStringLiteral("--output"), QStringLiteral("DUMMY1"), QStringLiteral("--mode"),
                                 QStringLiteral("1024x768"), QStringLiteral("--right-of"), QStringLiteral("DUMMY0")}));
        // The displays' own curves, as a user's colour settings would leave them.
        for (const auto display : outside().activeDisplays(16))
            ASSERT_TRUE(outside().writeTable(display, grayscaleCurves(outside().tableSize(display))));
    }
    // The tables as another program sees and sets them: a service with a folder of its own,
    // which nothing restores.
    LinuxDisplayTransferTables &outside()
    {
        // Made on first use and kept for the rest of the test. The separate folder matters:
        // constructing a service on a folder that holds saved tables puts those tables back, which
        // would undo the gray a test wants to look at.
        if (!m_outside) {
            m_outsideFolder = std::make_unique<QTemporaryDir>();
            m_outside = std::make_unique<LinuxDisplayTransferTables>(loop, server->name(), m_outsideFolder->path());
        }
        return *m_outside;
    }
    std::unique_ptr<DorvColorManager> makeManager(DisplayTransferTables &tables)
    {
        // Callers declare the tables before the manager, so that at the end of a scope the manager
        // is destroyed while its tables still exist.
        return std::make_unique<DorvColorManager>(
            DorvColorManager::Services{preferences, clock, loop, nullptr, tables, filter});
    }

    static inline PrivateXServer *server = nullptr;
    QTemporaryDir runtime;
    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    MemoryPreferences preferences;
    SimulatedColorFilter filter{false};
    // Declared before the service that uses it, so the service is destroyed before its folder is
    // removed.
    std::unique_ptr<QTemporaryDir> m_outsideFolder;
    std::unique_ptr<LinuxDisplayTransferTables> m_outside;
};

TEST_F(LinuxGrayscaleDisplaysTest, BothOutputsGetTheGrayOfTheirTablesAndOffRestoresThem)
{
    LinuxDisplayTransferTables tables(loop, server->name(), runtime.path());
    const auto displays = tables.activeDisplays(16);
    ASSERT_EQ(displays.size(), 2u);
    auto manager = makeManager(tables);
    manager->setGrayscale(true);
    for (const auto display : displays) {
        const int size = tables.tableSize(display);
        ASSERT_GT(size, 0);
        const auto gray = tables.readTable(display);
        ASSERT_TRUE(gray);
        // The expected gray is computed from the curves SetUp wrote, not from what the service
        // read, so a wrongly read original would show up here as well.
        EXPECT_TRUE(nearTable(*gray, DorvColorManager::grayTable(grayscaleCurves(size), size))) << display;
    }
    const QFileInfo saved(tables.savedTablesFile());
    EXPECT_TRUE(saved.exists());
    // The mask keeps just the read and write bits of group and others. Comparing with the empty
    // set demands that none of the four is set; the owner's bits are not looked at.
    EXPECT_EQ(saved.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());

    manager->setGrayscale(false);
    for (const auto display : displays)
        EXPECT_TRUE(nearTable(*tables.readTable(display), grayscaleCurves(tables.tableSize(display)))) << display;
    // A saved file marks tables that still need restoring at the next start, so turning gray off
    // has to remove it.
    EXPECT_FALSE(QFileInfo::exists(tables.savedTablesFile()));
}

TEST_F(LinuxGrayscaleDisplaysTest, AnOutputEnabledWhileGrayIsGrayedASecondLater)
{
    // The output goes off before the manager turns gray, so the manager's originals hold one
    // display and DUMMY1 later counts as new.
    ASSERT_TRUE(server->run(QStringLiteral("xrandr"),
                            {QStringLiteral("--output"), QStringLiteral("DUMMY1"), QStringLiteral("--off")}));
    LinuxDisplayTransferTables tables(loop, server->name(), runtime.path());
    ASSERT_EQ(tables.activeDisplays(16).size(), 1u);
    auto manager = makeManager(tables);
    manager->setGrayscale(true);

    ASSERT_TRUE(server->run(QStringLiteral("xrandr"),
                            {QStringLiteral("--output"), QStringLiteral("DUMMY1"), QStringLiteral("--mode"),
                             QStringLiteral("1024x768"), QStringLiteral("--right-of"), QStringLiteral("DUMMY0")}));
    // The change comes from a real server, so the test waits for its notice to reach the manager.
    // From then on a reconfigure is pending on the simulated clock.
    ASSERT_TRUE(loop.waitUntil([&] { return manager->hasPendingReconfigure(); }, 60s));
    const auto displays = tables.activeDisplays(16);
    ASSERT_EQ(displays.size(), 2u);
    // The new output comes up with its own curves.
    for (const auto display : displays) {
        // A display without an entry among the originals is the new one. Its curves must be
        // written before the delay ends, so that the manager finds them when it reads the table.
        // The other display is already gray and must not be overwritten.
        if (!manager->originalGammaTables().count(display)) {
            ASSERT_TRUE(outside().writeTable(display, grayscaleCurves(outside().tableSize(display))));
        }
    }
    // The two steps add up to 1000 ms of simulated time, the delay after which both outputs must
    // be gray.
    loop.advance(999ms);
    loop.advance(1ms);
    for (const auto display : displays) {
        const int size = tables.tableSize(display);
        EXPECT_TRUE(nearTable(*tables.readTable(display), DorvColorManager::grayTable(grayscaleCurves(size), size)))
            << display;
    }
    manager->setGrayscale(false);
}

TEST_F(LinuxGrayscaleDisplaysTest, ARunThatEndedGrayIsUndoneAtTheNextStart)
{
    std::vector<DisplayTransferTables::DisplayId> displays;
    {
        // A run that ends without restoring anything, as a killed one does.
        LinuxDisplayTransferTables tables(loop, server->name(), runtime.path());
        displays = tables.activeDisplays(16);
        auto manager = makeManager(tables);
        manager->setGrayscale(true);
        // The manager is destroyed with gray still on. The checks after this block show that its
        // destruction leaves the gray tables in place.
        manager.reset();
    }
    for (const auto display : displays) {
        // Reading through the outside service leaves the saved file in the runtime folder
        // untouched, so the restore is still to come.
        const int size = outside().tableSize(display);
        EXPECT_TRUE(nearTable(*outside().readTable(display), DorvColorManager::grayTable(grayscaleCurves(size), size)));
    }

    // Constructing the service on the same folder is enough to restore the curves and remove the
    // file; no manager takes part.
    LinuxDisplayTransferTables next(loop, server->name(), runtime.path());
    for (const auto display : displays)
        EXPECT_TRUE(nearTable(*next.readTable(display), grayscaleCurves(next.tableSize(display)))) << display;
    EXPECT_FALSE(QFileInfo::exists(next.savedTablesFile()));
}

TEST_F(LinuxGrayscaleDisplaysTest, ADamagedSavedFileRestoresNothingAndIsKept)
{
    QString path;
    std::vector<DisplayTransferTables::DisplayId> displays;
    {
        // This service lives just long enough to give the file's path and the display ids. It is
        // gone before a damaged file is written.
        LinuxDisplayTransferTables probe(loop, server->name(), runtime.path());
        path = probe.savedTablesFile();
        displays = probe.activeDisplays(16);
    }
    ASSERT_FALSE(displays.empty());
    const auto display = displays.front();
    const int size = outside().tableSize(display);
    // The cases below need two entries or more: one replaces index 1, and a channel with a single
    // value has to be too short.
    ASSERT_GT(size, 1);
    // These are the curves from SetUp. They differ from the flat 0.25 used in the files, so a
    // table restored by mistake would be noticed.
    const TransferTable before = *outside().readTable(display);
    QJsonArray full;
    for (int i = 0; i < size; ++i)
        full.append(0.25);
    // The channel is taken by value, so each change is made to a copy and the shared full array
    // stays intact for the other cases.
    const auto changed = [](QJsonArray channel, int index, const QJsonValue &value) {
        channel.replace(index, value);
        return channel;
    };
    // Builds a file of the form {"crtcs":{"<display>":{"red":…,"green":…,"blue":…}}}. With a real
    // display id and the right structure, each case fails for its own damage alone.
    const auto crtc = [&](const QJsonValue &red, const QJsonValue &green, const QJsonValue &blue) {
        const QJsonObject channels{{"red", red}, {"green", green}, {"blue", blue}};
        return QJsonDocument(QJsonObject{{"crtcs", QJsonObject{{QString::number(display), channels}}}})
            .toJson(QJsonDocument::Compact);
    };
    // In order: channels too short, an empty channel, text instead of an array, text inside an
    // array, a value far above 1, a display key that is no number, and JSON cut short. Removing
    // nine bytes takes off the last ",0.25" and the four closing brackets.
    const QList<QByteArray> damaged{
        crtc(full, QJsonArray{0.25}, QJsonArray{0.25}),
        crtc(full, full, QJsonArray{}),
        crtc(full, full, QJsonValue(QStringLiteral("0.25"))),
        crtc(full, changed(full, 1, QStringLiteral("x")), full),
        crtc(full, full, changed(full, 0, 7.0)),
        QByteArray(R"({"crtcs":{"x":{}}})"),
        crtc(full, full, full).chopped(9),
    };
    for (const QByteArray &bytes : damaged) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();

        // Loading happens in the constructor, so the file must be written and closed by now. The
        // bad file is then moved aside under a new name with its bytes unchanged, replacing the
        // one from the previous round.
        LinuxDisplayTransferTables next(loop, server->name(), runtime.path());
        EXPECT_TRUE(nearTable(*next.readTable(display), before)) << bytes.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path));
        QFile aside(path + QStringLiteral(".damaged"));
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), bytes);
    }
}

// A client of the test's Xvfb that shows windows and reads back what the screen shows.
class CompositorClient {
public:
    explicit CompositorClient(const QString &display)
    {
        // xcb_connect returns a connection object even when it fails, so the error has to be asked
        // for. On failure the screen stays null, isOpen reports false, and the destructor can
        // still disconnect.
        m_connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        if (!xcb_connection_has_error(m_connection))
            m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    }
    ~CompositorClient() { xcb_disconnect(m_connection); }
    bool isOpen() const { return m_screen; }

    void showRedWindow()
    {
        const xcb_window_t window = xcb_generate_id(m_connection);
        const uint32_t values[] = {0xff0000};
        // The window covers 100 to 299 on both axes, so the tests' point (200, 200) lies well
        // inside it.
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_screen->root, 100, 100, 200, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual, XCB_CW_BACK_PIXEL, values);
        xcb_map_window(m_connection, window);
        // xcb buffers requests; without the flush the window might not appear while the test waits
        // for it.
        xcb_flush(m_connection);
    }

    // The pixel on the screen as (r, g, b).
    std::array<int, 3> pixel(int x, int y)
    {
        auto *reply = xcb_get_image_reply(
            m_connection,
            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_screen->root, int16_t(x), int16_t(y), 1, 1, ~0u),
            nullptr);
        // A failed read leaves -1 in each channel. That matches neither pure red nor a gray level
        // the tests use, so a waiting caller simply tries again.
        std::array<int, 3> rgb{-1, -1, -1};
        if (reply && xcb_get_image_data_length(reply) >= 4) {
            const uint8_t *data = xcb_get_image_data(reply);
            // The bytes are taken as blue, green, red: a pixel 0xff0000 arrives as 00 00 ff, and
            // data[2] gives red 255.
            rgb = {data[2], data[1], data[0]};
        }
        free(reply);
        return rgb;
    }

    // Takes the screen's compositing-manager selection, as another compositor does.
    void ownCompositorSelection()
    {
        const xcb_window_t owner = xcb_generate_id(m_connection);
        // A selection is owned by a window, so this one exists for that purpose alone and is never
        // mapped.
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, owner, m_screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        auto *atom =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, 13, "_NET_WM_CM_S0"), nullptr);
        xcb_set_selection_owner(m_connection, owner, atom->atom, XCB_CURRENT_TIME);
        free(atom);
        // The reply to this request can arrive only after the server has handled the earlier ones.
        // When the method returns, other connections therefore already see the new owner.
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    xcb_connection_t *m_connection = nullptr;
    // Points into the setup data of the connection, so it is valid only until the disconnect.
    xcb_screen_t *m_screen = nullptr;
};

// Each channel may be off by 3, so level 54 accepts 51 to 57. All three must be near the same
// level, which rules out a tinted pixel.
bool nearGray(const std::array<int, 3> &rgb, int level)
{
    return std::abs(rgb[0] - level) <= 3 && std::abs(rgb[1] - level) <= 3 && std::abs(rgb[2] - level) <= 3;
}

// Unlike the gamma tests, each test here gets an Xvfb of its own, so no compositor or selection is
// left over from the one before.
class LinuxColorFilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("picom")).isEmpty())
            GTEST_SKIP() << "picom is not installed";
        if (!server.isRunning())
            GTEST_SKIP() << server.problem().toStdString();
        client = std::make_unique<CompositorClient>(server.name());
        ASSERT_TRUE(client->isOpen());
    }

    PrivateXServer server{PrivateXServer::Kind::xvfb};
    QtChildProcesses children;
    std::unique_ptr<CompositorClient> client;
};

TEST_F(LinuxColorFilterTest, ARedWindowReadsGrayWhileTheFilterIsOnAndRedAfter)
{
    client->showRedWindow();
    // The red must be on the screen before the filter starts; otherwise the later gray could not
    // be put down to the filter.
    ASSERT_TRUE(grayscaleWaitFor([&] { return client->pixel(200, 200) == (std::array<int, 3>{255, 0, 0}); }));
    LinuxColorFilter filter(children, server.name());
    const ColorFilterFunctions functions = filter.functions();
    ASSERT_TRUE(functions.setCategoryEnabled && functions.getCategoryEnabled && functions.setType);
    EXPECT_FALSE(functions.getCategoryEnabled(1));

    functions.setType(1, 0);
    functions.setCategoryEnabled(1, true);
    EXPECT_TRUE(functions.getCategoryEnabled(1));
    std::array<int, 3> seen{};
    // The switch reports on at once, but the screen follows later, so the pixel is polled. Pure
    // red is expected to keep 54 of 255, about 0.21, in every channel. The last pixel read is kept
    // for the failure message.
    EXPECT_TRUE(grayscaleWaitFor([&] {
        seen = client->pixel(200, 200);
        return nearGray(seen, 54);
    })) << seen[0]
        << "," << seen[1] << "," << seen[2];

    functions.setCategoryEnabled(1, false);
    EXPECT_FALSE(functions.getCategoryEnabled(1));
    EXPECT_TRUE(grayscaleWaitFor([&] { return client->pixel(200, 200) == (std::array<int, 3>{255, 0, 0}); }));
}

TEST_F(LinuxColorFilterTest, AnotherCompositorMakesTheFilterAbsent)
{
    // The selection must be taken before the filter is constructed. All three functions are then
    // empty, which is how a caller learns that there is no filter.
    client->ownCompositorSelection();
    EXPECT_TRUE(LinuxColorFilter::otherCompositorRuns(server.name()));
    LinuxColorFilter filter(children, server.name());
    const ColorFilterFunctions functions = filter.functions();
    EXPECT_FALSE(functions.setCategoryEnabled);
    EXPECT_FALSE(functions.getCategoryEnabled);
    EXPECT_FALSE(functions.setType);
}

} // namespace
