// The built program, run as child processes in a home of their own.

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>

namespace {

const QString launchedLine = QStringLiteral("✅ dorv macOS app launched");
const QString noTrayLine = QStringLiteral("⚠️ No system tray on this desktop");

// A home, configuration, data and runtime folder of the test's own, so the program touches
// nothing of the machine's user; no session bus.
class ProgramHome {
public:
    ProgramHome()
    {
        for (const char *folder : {"home", "config", "data", "cache", "runtime"})
            QDir().mkpath(m_root.path() + QLatin1Char('/') + QLatin1String(folder));
        QFile::setPermissions(m_root.path() + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                              | QFileDevice::ExeOwner);
    }

    QString path(const char *folder) const { return m_root.path() + QLatin1Char('/') + QLatin1String(folder); }

    QProcessEnvironment environment(const QString &display = QString()) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", path("home"));
        env.insert("XDG_CONFIG_HOME", path("config"));
        env.insert("XDG_DATA_HOME", path("data"));
        env.insert("XDG_CACHE_HOME", path("cache"));
        env.insert("XDG_RUNTIME_DIR", path("runtime"));
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path("runtime") + "/no-bus");
        env.remove("WAYLAND_DISPLAY");
        env.remove("FIRESTORE_EMULATOR_HOST");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        if (display.isEmpty()) {
            env.remove("DISPLAY");
            env.insert("QT_QPA_PLATFORM", "offscreen");
        } else {
            env.insert("DISPLAY", display);
            env.insert("QT_QPA_PLATFORM", "xcb");
        }
        return env;
    }

private:
    QTemporaryDir m_root;
};

// One running copy of the program; its output is collected as it comes.
class Program {
public:
    explicit Program(const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(DORV_PROGRAM), {});
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }

    QString output()
    {
        m_output += QString::fromUtf8(m_process.readAll());
        return m_output;
    }
    // Waits for a line that contains the text; false when the program ended or a generous limit passed.
    bool waitForOutput(const QString &text)
    {
        QDeadlineTimer limit(120000);
        while (!output().contains(text)) {
            if (m_process.state() == QProcess::NotRunning || limit.hasExpired())
                return false;
            m_process.waitForReadyRead(500);
        }
        return true;
    }
    bool waitForExit() { return m_process.waitForFinished(120000); }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }
    void terminate() { ::kill(pid_t(m_process.processId()), SIGTERM); }
    void killHard()
    {
        m_process.kill();
        m_process.waitForFinished(30000);
    }

private:
    QProcess m_process;
    QString m_output;
};

} // namespace

TEST(Program, SecondCopyActivatesTheFirstAndExitsAtOnce)
{
    ProgramHome home;
    Program first(home.environment());
    ASSERT_TRUE(first.waitForOutput(launchedLine)) << first.output().toStdString();

    Program second(home.environment());
    ASSERT_TRUE(second.waitForExit());
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.output().trimmed(),
              QStringLiteral("⚠️ Another instance of dorv (pid %1) is already running — activating it and exiting")
                  .arg(first.pid()));
    EXPECT_TRUE(first.isRunning());

    first.terminate();
    ASSERT_TRUE(first.waitForExit());
    EXPECT_EQ(first.exitCode(), 0);
}

TEST(Program, KilledCopysLockIsTakenOver)
{
    ProgramHome home;
    {
        Program first(home.environment());
        ASSERT_TRUE(first.waitForOutput(launchedLine)) << first.output().toStdString();
        first.killHard();
    }
    Program next(home.environment());
    EXPECT_TRUE(next.waitForOutput(launchedLine)) << next.output().toStdString();
    EXPECT_FALSE(next.output().contains("Another instance"));
    next.terminate();
    EXPECT_TRUE(next.waitForExit());
}

TEST(Program, FirstLaunchWritesTheAutostartEntryAndLaterOnesLeaveItAlone)
{
    ProgramHome home;
    const QString entry = home.path("config") + "/autostart/com.jqv.dorv.desktop";
    {
        Program first(home.environment());
        ASSERT_TRUE(first.waitForOutput("✅ Launch at Login enabled by default")) << first.output().toStdString();
        first.terminate();
        ASSERT_TRUE(first.waitForExit());
    }
    ASSERT_TRUE(QFileInfo::exists(entry));
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("Exec=" DORV_PROGRAM));
    file.close();

    // The user turned it off: the next launch does not turn it on again.
    ASSERT_TRUE(QFile::remove(entry));
    Program second(home.environment());
    ASSERT_TRUE(second.waitForOutput(launchedLine)) << second.output().toStdString();
    EXPECT_FALSE(second.output().contains("Launch at Login"));
    second.terminate();
    ASSERT_TRUE(second.waitForExit());
    EXPECT_FALSE(QFileInfo::exists(entry));
}

TEST(Program, WithoutATrayItSaysSoAndStaysUpUntilQuit)
{
    const QString display = qEnvironmentVariable("DORV_TEST_DISPLAY");
    if (display.isEmpty())
        GTEST_SKIP() << "no test display (scripts/test.sh starts Xvfb and sets DORV_TEST_DISPLAY)";
    ProgramHome home;
    Program program(home.environment(display));
    ASSERT_TRUE(program.waitForOutput(noTrayLine)) << program.output().toStdString();
    ASSERT_TRUE(program.waitForOutput("✅ Window delegate set up")) << program.output().toStdString();
    EXPECT_EQ(program.output().count(noTrayLine), 1);
    EXPECT_TRUE(program.isRunning());
    program.terminate();
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.exitCode(), 0);
}
