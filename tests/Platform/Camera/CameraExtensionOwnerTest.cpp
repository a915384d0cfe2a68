/*
 * Checks how one program's lock on a file tells another whether that program still runs. A helper
 * process takes the lock and is killed or kept alive, while stateOf reads the file as None, Held
 * or Left. Hold takes the same lock for the test's own process and removes the file on
 * destruction, and Watch polls on virtual time and calls back once the holder is gone.
 */
#include "Platform/Camera/CameraExtensionOwner.h"
#include "Platform/Runtime/Clock.h"
#include "Support/LockHolderProcess.h"
#include "Support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

TEST(CameraExtensionOwner, TheFileTellsWhetherItsProgramStillRuns)
{
    TestFolder folder;
    const QString path = folder.file(QString::fromLatin1(CameraExtensionOwner::fileName));
    EXPECT_EQ(CameraExtensionOwner::stateOf(path), CameraExtensionOwner::State::None);
    {
        LockHolderProcess program(path);
        ASSERT_TRUE(program.isHolding());
        EXPECT_EQ(CameraExtensionOwner::stateOf(path), CameraExtensionOwner::State::Held);
        program.kill();
        // Killing the process frees its lock but leaves the file, which is what sets Left apart
        // from None.
        EXPECT_EQ(CameraExtensionOwner::stateOf(path), CameraExtensionOwner::State::Left);
    }

    // The program's own hold takes over a file left behind, and removes it when let go.
    {
        CameraExtensionOwner::Hold hold(path);
        EXPECT_TRUE(hold.isHeld());
        EXPECT_TRUE(LockHolderProcess::lockedForOthers(path));
        // In Qt's permission flags these bits cover group and others, so only the owner may have
        // access.
        EXPECT_EQ(QFile::permissions(path) & 0x0077, 0);
    }
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(CameraExtensionOwner::stateOf(path), CameraExtensionOwner::State::None);

    // While another program holds it, a second hold does not take it.
    LockHolderProcess other(path);
    CameraExtensionOwner::Hold second(path);
    EXPECT_FALSE(second.isHeld());
}

TEST(CameraExtensionOwner, TheExtensionEndsWithTheProgramThatStartedIt)
{
    enum class Start { noFile, held, left };
    enum class End { none, killed, released };
    const struct {
        const char *name;
        Start start;
        End end;
        bool watching;
        bool gone;
    } cases[] = {
        {"started by hand or at login: runs on its own", Start::noFile, End::none, false, false},
        {"the program runs", Start::held, End::none, true, false},
        {"the program is killed", Start::held, End::killed, false, true},
        {"the program removes the file", Start::held, End::released, false, true},
        {"the program was killed before the extension started", Start::left, End::none, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        const QString path = folder.file(QString::fromLatin1(CameraExtensionOwner::fileName));
        // Declared before the watch, so it is destroyed after it and a living holder stays alive
        // while the watch is torn down.
        std::optional<LockHolderProcess> program;
        if (c.start != Start::noFile) {
            program.emplace(path);
            ASSERT_TRUE(program->isHolding());
            if (c.start == Start::left)
                program->kill();
        }
        SimulatedClock clock;
        SimulatedMainLoop loop(&clock);
        int gone = 0;
        CameraExtensionOwner::Watch watch(path, loop, [&gone] { ++gone; });
        loop.advance(3s);
        // A file left behind is reported within these three seconds, before the case's own end is
        // played.
        EXPECT_EQ(gone, c.start == Start::left ? 1 : 0);
        if (c.end == End::killed)
            program->kill();
        if (c.end == End::released)
            QFile::remove(path);
        // One second lets the watch notice the end; the further minute shows that the callback is
        // not repeated.
        loop.advance(1s);
        loop.advance(1min);
        EXPECT_EQ(watch.isWatching(), c.watching);
        EXPECT_EQ(gone, c.gone ? 1 : 0);
    }
}

} // namespace
