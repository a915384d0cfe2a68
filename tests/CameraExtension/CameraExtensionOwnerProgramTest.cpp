// The camera extension program, started for a program that holds its owner file, ends when that
// program is killed; a real extension process in a temporary home.

#include "Core/Models/AppGroupIdentifier.h"
#include "Platform/Camera/CameraExtensionOwner.h"
#include "Platform/Runtime/AppPaths.h"
#include "Support/LockHolderProcess.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

TEST(CameraExtensionOwnerProgram, TheExtensionEndsWhenTheProgramThatStartedItIsKilled)
{
    TestFolder folder;
    const QString home = folder.file(QStringLiteral("home"));
    const QString container = home + QStringLiteral("/.local/share/Group Containers/")
                              + resolveAppGroupIdentifier(StandardAppPaths().infoList());
    ASSERT_TRUE(QDir().mkpath(container));
    LockHolderProcess program(container + QLatin1Char('/') + QString::fromLatin1(CameraExtensionOwner::fileName));
    ASSERT_TRUE(program.isHolding());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        environment.remove(QString::fromLatin1(name));
    QProcess extension;
    extension.setProcessEnvironment(environment);
    extension.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString recording = folder.file(QStringLiteral("recording"));
    extension.start(QStringLiteral(DORV_CAMERA_EXTENSION_PROGRAM), {QStringLiteral("--record-to"), recording});
    ASSERT_TRUE(extension.waitForStarted());
    ASSERT_TRUE(eventually([&] { return QFile(recording + QStringLiteral("/samples.txt")).size() > 0; }))
        << "the program sends nothing";
    EXPECT_EQ(extension.state(), QProcess::Running);

    program.kill();
    ASSERT_TRUE(extension.waitForFinished(120000));
    EXPECT_EQ(extension.exitStatus(), QProcess::NormalExit);
    // A clean end: the unit's restart on failure does not bring it back.
    EXPECT_EQ(extension.exitCode(), 0);
}

} // namespace
