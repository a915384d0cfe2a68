/*
 * Checks the status file the camera extension keeps: first the plain write and read functions,
 * with the file's mode and malformed content, then the reporter that keeps the file up to date.
 * The reporter asks a callback for the current state, stamps it from the clock, and rewrites the
 * file on a change or when a heartbeat is due. Clock and loop are simulated, so time passes only
 * when the test advances the loop, and the expected writes can be stated to the millisecond.
 */
#include "CameraExtension/ExtensionStatusReporter.h"
#include "Platform/Camera/CameraExtensionStatus.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using State = CameraExtensionStatus::State;

TEST(CameraExtensionStatusFile, IsOwnerOnlyAndReadBackAsWrittenWhileGarbageReadsAsNothing)
{
    TestFolder folder;
    const QString path = folder.file(CameraExtensionStatus::fileName);
    EXPECT_FALSE(readCameraExtensionStatus(path));
    const CameraExtensionStatus statuses[] = {
        {State::Writing, QString(), 1704110400000},
        {State::Idle, QString(), 1},
        {State::NoDevice, QString(), 2},
        {State::Error, QStringLiteral("The virtual camera device failed: No such device"), 3},
    };
    for (const auto &status : statuses) {
        ASSERT_TRUE(writeCameraExtensionStatus(path, status));
        EXPECT_EQ(readCameraExtensionStatus(path), status);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    // Each entry breaks a different rule: empty input, no fields, an array instead of an object,
    // an unknown state, a missing heartbeat, a detail that is not a string. The last is a
    // well-formed status followed by spaces, so only its length can get it refused.
    const QByteArray garbage[] = {
        "",
        "{}",
        "[\"writing\"]",
        "{\"state\":\"streaming\",\"detail\":\"\",\"heartbeat\":1}",
        "{\"state\":\"writing\",\"detail\":\"\"}",
        "{\"state\":\"writing\",\"detail\":7,\"heartbeat\":1}",
        "{\"state\":\"writing\",\"detail\":\"\",\"heartbeat\":1}" + QByteArray(5000, ' '),
    };
    for (const auto &bytes : garbage) {
        SCOPED_TRACE(bytes.left(80).toStdString());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        EXPECT_FALSE(readCameraExtensionStatus(path));
    }
}

TEST(ExtensionStatusReporter, WritesAtOnceOnEveryChangeAndEachHeartbeatAndRemovesTheFileAtTheEnd)
{
    TestFolder folder;
    const QString path = folder.file(CameraExtensionStatus::fileName);
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    // The source leaves its heartbeat at 0, so the times found in the file must come from the
    // reporter's own clock.
    CameraExtensionStatus current {State::NoDevice, QString(), 0};
    const qint64 start = clock.now().toMSecsSinceEpoch();
    {
        ExtensionStatusReporter reporter(path, [&current] { return current; }, clock, loop);
        const auto heartbeat = [&path] { return readCameraExtensionStatus(path).value_or(CameraExtensionStatus{}).heartbeatMs; };
        // State, then the heartbeat the file holds after the step.
        struct Step {
            std::chrono::milliseconds after;
            State state;
            qint64 heartbeat;
        };
        // The waits add up. Idle is set at 3500 ms and written by the look at 4000; the next
        // heartbeat would be due at 6000, after the step ends at 5000, so the file still says
        // 4000.
        const Step steps[] = {
            {0ms, State::NoDevice, 0},
            // Nothing new within the heartbeat: the file stays as it was.
            {1500ms, State::NoDevice, 0},
            {500ms, State::NoDevice, 2000},
            // A change shows within one look.
            {500ms, State::Writing, 2500},
            {1000ms, State::Writing, 2500},
            {1500ms, State::Idle, 4000},
        };
        for (const auto &step : steps) {
            SCOPED_TRACE(int(step.state));
            current.state = step.state;
            loop.advance(step.after);
            const auto written = readCameraExtensionStatus(path);
            ASSERT_TRUE(written);
            EXPECT_EQ(written->state, step.state);
            EXPECT_EQ(heartbeat() - start, step.heartbeat);
        }
    }
    // Leaving the inner scope destroyed the reporter, and that is what must remove the file.
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace
