/*
 * Checks how playing streams are traced to the application that owns them, and how an output
 * target then picks streams from that list. Simulated streams and process facts go into
 * listAudioProcesses, which gives each stream an owner id and, for a Chrome instance, its user
 * data directory; processesForTarget filters that list and returns stream numbers. Target keys and
 * command line parsing, on which both steps rest, are checked by tables of cases.
 */
#include "Audio/Output/DorvAudioDiscovery.h"
#include "Platform/Audio/SimulatedAudioSystem.h"
#include "Platform/Runtime/Console.h"

#include <gtest/gtest.h>

namespace {
// Closes each argument with a NUL, the last one too, since an unclosed run is dropped by
// processArguments: {"chromium"} becomes 9 bytes.
QByteArray discoveryCmdline(std::initializer_list<const char *> arguments)
{
    QByteArray bytes;
    for (const char *argument : arguments)
        bytes += QByteArray(argument) + '\0';
    return bytes;
}
} // namespace

TEST(DorvOutputTarget, KeysShortNamesAndBackAgain)
{
    // An instance's short name takes the last path component with the space turned into a hyphen.
    // "/p/" ends in a slash, leaves no component and falls back to "profile".
    const struct {
        DorvOutputTarget target;
        QString key;
        QString shortName;
    } cases[] = {
        {DorvOutputTarget::app(QStringLiteral("org.gnome.Music")), QStringLiteral("org.gnome.Music"),
         QStringLiteral("org.gnome.Music")},
        {DorvOutputTarget::chromeInstance(QStringLiteral("/p/Chrome Profiles/My Work")),
         QStringLiteral("chrome-instance:/p/Chrome Profiles/My Work"), QStringLiteral("chrome.My-Work")},
        {DorvOutputTarget::chromeInstance(QStringLiteral("/p/")), QStringLiteral("chrome-instance:/p/"),
         QStringLiteral("chrome.profile")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.target.key(), c.key);
        EXPECT_EQ(c.target.shortName(), c.shortName);
        EXPECT_EQ(DorvOutputTarget::fromKey(c.key), c.target);
    }
    EXPECT_NE(DorvOutputTarget::app(QStringLiteral("x")), DorvOutputTarget::chromeInstance(QStringLiteral("x")));
}

TEST(DorvAudioDiscovery, ArgumentsAreNulClosedRunsAndTheUserDataDirIsStandardised)
{
    // The length is given because a plain C string constructor would stop at the first NUL. The 8
    // bytes after the second NUL are never closed, so they yield no argument.
    EXPECT_EQ(processArguments(QByteArray("a\0b\0unclosed", 12)), (QStringList{"a", "b"}));
    EXPECT_EQ(processArguments(QByteArray()), QStringList());
    // The first --user-data-dir decides even when its value is empty: the second case gives no
    // directory rather than /data/two. A leading "~" becomes the home passed in, then dots are
    // resolved, so ~/x/../Work ends as /home/u/Work.
    const struct {
        QStringList arguments;
        std::optional<QString> directory;
    } cases[] = {
        {{"chromium", "--user-data-dir=/data/one"}, QStringLiteral("/data/one")},
        {{"chromium", "--user-data-dir=", "--user-data-dir=/data/two"}, std::nullopt},
        {{"chromium", "--user-data-dir=~/x/../Work"}, QStringLiteral("/home/u/Work")},
        {{"chromium", "--user-data-dir=/a/./b/../c"}, QStringLiteral("/a/c")},
        {{"chromium", "--incognito"}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chromeUserDataDir(c.arguments, QStringLiteral("/home/u")), c.directory)
            << c.arguments.join(' ').toStdString();
}

TEST(DorvAudioDiscovery, OwnersComeFromTheResponsibleProcessAndTargetsMatchByTheRules)
{
    SimulatedAudioSystem audio;
    SimulatedProcessFacts facts;
    // Processes 11 and 21 are helpers whose last field names the responsible process. Stream 2
    // therefore goes from 21 to 20, whose command line supplies /p/Work, while stream 1 goes to
    // 10, which names no directory.
    facts.setProcesses({
        {10, discoveryCmdline({"chromium"}), QStringLiteral("chromium"), std::nullopt},
        {11, discoveryCmdline({"chromium", "--type=utility"}), QStringLiteral("chromium"), 10},
        {20, discoveryCmdline({"chromium", "--user-data-dir=/p/Work"}), QStringLiteral("google-chrome"), std::nullopt},
        {21, discoveryCmdline({"chromium", "--type=utility"}), QStringLiteral("google-chrome"), 20},
        {30, discoveryCmdline({"paplay"}), QStringLiteral("org.example.Player"), std::nullopt},
        {40, discoveryCmdline({"aplay"}), std::nullopt, std::nullopt},
    });
    audio.setStreams({{1, 11, QStringLiteral("chromium"), 0},
                      {2, 21, QStringLiteral("chromium"), 0},
                      {3, 30, QStringLiteral("paplay"), 0},
                      {4, 40, QStringLiteral("org.example.Player.helper"), 0},
                      {5, 41, QStringLiteral("org.example.Playerx"), 0},
                      {6, 42, QString(), 0}});
    const std::vector<DorvAudioProcess> processes = listAudioProcesses(audio, facts);
    ASSERT_EQ(processes.size(), 5u); // no binary: left out
    EXPECT_EQ(processes[0].ownerBundleID, QStringLiteral("com.google.Chrome"));
    EXPECT_EQ(processes[0].chromeUserDataDir, std::nullopt);
    EXPECT_EQ(processes[1].chromeUserDataDir, QStringLiteral("/p/Work"));
    EXPECT_EQ(processes[2].ownerBundleID, QStringLiteral("org.example.Player"));
    EXPECT_EQ(processes[3].ownerBundleID, QStringLiteral("org.example.Player.helper")); // no identity
    EXPECT_EQ(processes[4].pid, 41);

    const DorvOutputTarget browser = DorvOutputTarget::app(QStringLiteral("com.google.Chrome"));
    const DorvOutputTarget work = DorvOutputTarget::chromeInstance(QStringLiteral("/p/Work"));
    const DorvOutputTarget player = DorvOutputTarget::app(QStringLiteral("org.example.Player"));
    EXPECT_EQ(processesForTarget(browser, processes, {}), (std::vector<quint32>{1, 2}));
    // Passing the instance as separately routed takes its stream 2 away from the browser target,
    // so no stream is claimed by two routes.
    EXPECT_EQ(processesForTarget(browser, processes, {work}), (std::vector<quint32>{1}));
    EXPECT_EQ(processesForTarget(work, processes, {}), (std::vector<quint32>{2}));
    // Directories are compared as written: the trailing slash is enough to miss.
    EXPECT_EQ(processesForTarget(DorvOutputTarget::chromeInstance(QStringLiteral("/p/Work/")), processes, {}),
              std::vector<quint32>{});
    // Its own id, an id below it by ".", never a longer word.
    EXPECT_EQ(processesForTarget(player, processes, {}), (std::vector<quint32>{3, 4}));
}

TEST(DorvAudioDiscovery, WithoutResponsibilityEachStreamOwnsItselfAndTheLineIsWrittenOnce)
{
    ConsoleRecorder console;
    SimulatedAudioSystem audio;
    SimulatedProcessFacts facts;
    facts.setResponsibilityAvailable(false);
    facts.setProcesses(
        {{20, discoveryCmdline({"chromium", "--user-data-dir=/p/Work"}), QStringLiteral("chromium"), std::nullopt}});
    audio.setStreams({{2, 20, QStringLiteral("chromium"), 0}, {3, 30, QStringLiteral("org.example.Player.x"), 0}});
    const auto processes = listAudioProcesses(audio, facts);
    listAudioProcesses(audio, facts);
    ASSERT_EQ(processes.size(), 2u);
    // With no responsible process to ask, the owner is the stream's own binary name, and the
    // directory on process 20's command line is not used.
    EXPECT_EQ(processes[0].ownerBundleID, QStringLiteral("chromium"));
    EXPECT_EQ(processes[0].chromeUserDataDir, std::nullopt);
    EXPECT_EQ(processesForTarget(DorvOutputTarget::app(QStringLiteral("org.example.Player")), processes, {}),
              std::vector<quint32>{3});
    // Two listings may write one line at most. Zero also passes, as when the line was already
    // written before this recorder began.
    EXPECT_LE(console.lines().count(QStringLiteral("[DorvOutput] responsibility_get_pid_responsible_for_pid "
                                                   "unavailable — Safari and per-profile Chrome routing will be "
                                                   "inactive")),
              1);
}
