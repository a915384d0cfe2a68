// Screen casts seen in a private PipeWire: another process's cast counts, other video and this
// process's own stream never do.

#include "Core/Managers/DorvSharing/DorvSharingManager.h"
#include "Core/Managers/Support/DorvSharingFakes.h"
#include "Platform/Media/ScreenCasts.h"
#include "Support/PrivatePipeWire.h"
#include "Support/ScreenCastStream.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

bool castNamed(const std::vector<ScreenCast> &casts, const QString &name)
{
    return std::any_of(casts.begin(), casts.end(), [&name](const ScreenCast &c) { return c.nodeName == name; });
}

} // namespace

TEST(PipeWireScreenCasts, AnotherProcessesCastCountsAndOtherVideoAndOurOwnStreamNever)
{
    QTemporaryDir folder;
    // The watch begins before the server runs: it connects once the server's socket shows,
    // with no read asking it to.
    const QString runtime = QFileInfo(folder.path()).canonicalFilePath() + QStringLiteral("/pipewire/runtime");
    ASSERT_TRUE(QDir().mkpath(runtime));
    qputenv("PIPEWIRE_RUNTIME_DIR", runtime.toLocal8Bit());
    qunsetenv("PIPEWIRE_REMOTE");
    PipeWireScreenCasts casts;
    casts.connectInBackground();
    EXPECT_FALSE(casts.isConnected());

    PrivatePipeWire server(QStringLiteral(DORV_TEST_PIPEWIRE_SCRIPT), folder.path() + QStringLiteral("/pipewire"));
    if (server.isMissing())
        GTEST_SKIP() << server.problem().toStdString();
    ASSERT_TRUE(server.isRunning()) << server.problem().toStdString();
    ASSERT_EQ(server.runtimeDirectory(), runtime);
    ASSERT_TRUE(eventually([&casts] { return casts.isConnected(); }));
    EXPECT_TRUE(casts.activeScreenCasts().empty());

    // Ours first: once the other process's cast is seen, ours has long been announced.
    ScreenCastStream own("dorv-own-stream");
    ASSERT_TRUE(eventually([&own] { return own.isReady(); }));

    QProcess other;
    other.setProcessEnvironment(server.clientEnvironment(QProcessEnvironment::systemEnvironment()));
    other.start(QStringLiteral(DORV_SCREEN_CAST_CHILD), {QStringLiteral("xdpw-stream-fixture")});
    ASSERT_TRUE(other.waitForStarted());
    ASSERT_TRUE(eventually([&other] {
        other.waitForReadyRead(100);
        return other.peek(64).startsWith("ready");
    })) << other.readAllStandardError().toStdString();

    std::vector<ScreenCast> seen;
    ASSERT_TRUE(eventually([&] {
        seen = casts.activeScreenCasts();
        return castNamed(seen, QStringLiteral("xdpw-stream-fixture"));
    }));
    EXPECT_FALSE(castNamed(seen, QStringLiteral("dorv-own-stream")));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.front().processId, other.processId());

    // Other processes' video beside it: a test pattern with no role (gst-launch's pipewiresink as
    // the recipe starts it), a virtual camera, and the same test pattern with the role a
    // portal gives its cast, which alone counts. A stream named as xdg-desktop-portal-wlr names
    // its casts, without a role as it publishes them, counts too.
    struct Stream {
        QString name;
        QStringList arguments;
        bool cast;
    };
    const QString gst = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
    std::vector<Stream> streams{{QStringLiteral("dorv-virtual-camera"),
                                 {QStringLiteral("dorv-virtual-camera"), QStringLiteral("Camera")},
                                 false},
                                {QStringLiteral("xdpw-stream-Qm3xTa"), {QStringLiteral("xdpw-stream-Qm3xTa"), {}}, true}};
    if (!gst.isEmpty()) {
        const QStringList pattern{QStringLiteral("videotestsrc"), QStringLiteral("is-live=true"), QStringLiteral("!"),
                                  QStringLiteral("pipewiresink"), QStringLiteral("mode=provide")};
        streams.push_back({QStringLiteral("dorv-test-pattern"),
                           pattern + QStringList{QStringLiteral("stream-properties=props,node.name=dorv-test-pattern")},
                           false});
        streams.push_back(
            {QStringLiteral("dorv-shared-screen"),
             pattern + QStringList{QStringLiteral("stream-properties=props,node.name=dorv-shared-screen,media.role=Screen")},
             true});
    }
    std::vector<std::unique_ptr<QProcess>> running;
    for (const Stream &stream : streams) {
        auto &process = running.emplace_back(std::make_unique<QProcess>());
        process->setProcessEnvironment(server.clientEnvironment(QProcessEnvironment::systemEnvironment()));
        const bool fromGst = stream.arguments.size() > 2;
        process->start(fromGst ? gst : QStringLiteral(DORV_SCREEN_CAST_CHILD), stream.arguments);
        ASSERT_TRUE(process->waitForStarted());
    }
    // Every stream is listed once the casts among them are seen, and the server lists each one.
    ASSERT_TRUE(eventually([&] {
        seen = casts.activeScreenCasts();
        return castNamed(seen, QStringLiteral("xdpw-stream-Qm3xTa")) &&
               (gst.isEmpty() || castNamed(seen, QStringLiteral("dorv-shared-screen")));
    })) << "no cast among the other streams was seen";
    QProcess list;
    list.setProcessEnvironment(server.clientEnvironment(QProcessEnvironment::systemEnvironment()));
    ASSERT_TRUE(eventually([&] {
        list.start(QStringLiteral("pw-cli"), {QStringLiteral("ls"), QStringLiteral("Node")});
        list.waitForFinished(30'000);
        const QString nodes = QString::fromUtf8(list.readAllStandardOutput());
        return std::all_of(streams.cbegin(), streams.cend(), [&](const Stream &stream) {
            return nodes.contains(QStringLiteral("\"") + stream.name + QStringLiteral("\""));
        });
    })) << "the server does not list every stream";
    seen = casts.activeScreenCasts();
    for (const Stream &stream : streams)
        EXPECT_EQ(castNamed(seen, stream.name), stream.cast) << stream.name.toStdString();
    EXPECT_EQ(seen.size(), gst.isEmpty() ? 2u : 3u);
    for (auto &process : running) {
        process->kill();
        process->waitForFinished(60'000);
    }
    ASSERT_TRUE(eventually([&] { return casts.activeScreenCasts().size() == 1; }));

    // The sharing manager on these casts masks while the other process casts.
    DorvSharingFakes fakes;
    DorvSharingServices services = fakes.services();
    services.screenCasts = &casts;
    DorvSharingManager manager(services);
    // Where the screen-recording consent is refused (a Wayland desktop), the cast is seen all
    // the same; only the masks wait for the consent.
    DorvSharingFakes refused;
    refused.permissions.setScreenRecordingGranted(false);
    DorvSharingServices refusedServices = refused.services();
    refusedServices.screenCasts = &casts;
    DorvSharingManager withoutConsent(refusedServices);
    fakes.loop.advance(std::chrono::milliseconds(4000));
    refused.loop.advance(std::chrono::milliseconds(4000));
    EXPECT_TRUE(manager.isScreenSharingDetected());
    EXPECT_TRUE(manager.isMasking());
    EXPECT_TRUE(withoutConsent.isScreenSharingDetected());
    EXPECT_FALSE(withoutConsent.isMasking());

    other.closeWriteChannel();
    ASSERT_TRUE(other.waitForFinished(120'000));
    EXPECT_TRUE(eventually([&casts] { return casts.activeScreenCasts().empty(); }));
    fakes.loop.advance(std::chrono::milliseconds(6000));
    refused.loop.advance(std::chrono::milliseconds(6000));
    EXPECT_FALSE(manager.isScreenSharingDetected());
    EXPECT_FALSE(manager.isMasking());
    EXPECT_FALSE(withoutConsent.isScreenSharingDetected());
}
