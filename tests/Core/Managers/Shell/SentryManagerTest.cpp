/*
 * Checks how user feedback becomes a crash report: submitFeedback turns a title, a description and
 * screenshots into one captured event with attachments, and its result tells whether the event was
 * kept. The fixture supplies simulated paths, system facts and log text, and each test picks the
 * client. RecordingCrashReporter holds events in memory for inspection, while OutboxCrashReporter
 * writes them to disk, where the folder layout and file modes can be read back. Several tests also
 * look at the client's state after a submission, since attachments left in its scope would travel
 * with the next event.
 */
#include "Core/Managers/Shell/SentryManager.h"
#include "Platform/Cloud/CrashReporter.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Console.h"
#include "Platform/System/SystemInfo.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

QImage solidImage(QColor color)
{
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// The mask drops the file type bits and keeps the nine permission bits, so a private folder gives
// 0700. A path that cannot be read gives -1, which no mode can equal, so a missing file fails the
// comparison instead of passing unnoticed.
int modeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

QStringList attachmentNames(const std::vector<CrashReportAttachment> &attachments)
{
    QStringList list;
    for (const auto &attachment : attachments)
        list << attachment.filename;
    return list;
}

class SentryManagerTest : public ::testing::Test {
protected:
    // The manager is built directly in the caller's variable, so no copy or move is needed. Its
    // log callback captures the fixture and reads logText when it is called, not when the manager
    // is made.
    SentryManager make(CrashReporter &client)
    {
        return SentryManager(client, paths, system, [this] { return logText; });
    }

    // Must stay above paths, whose initializer already calls folder.path(); members are built in
    // the order they are declared.
    TestFolder folder;
    SimulatedAppPaths paths{folder.path(),
                            {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.4.0")},
                             {QStringLiteral("CFBundleVersion"), QStringLiteral("245")}}};
    SimulatedSystemInfo system;
    RecordingCrashReporter reporter;
    QString logText = QStringLiteral("[10:00:00] started\n");
    ConsoleRecorder console;
};

TEST_F(SentryManagerTest, AReportWithoutScreenshotsCarriesTheLogAndItsContext)
{
    SentryManager manager(reporter, paths, system, [this] { return logText; });
    // The lambda is connected without a context object, so it runs inside the emit. The list is
    // therefore complete once submitFeedback returns, and it must hold exactly one true followed
    // by one false.
    QList<bool> flags;
    QObject::connect(&manager, &SentryManager::isSubmittingChanged, [&](bool on) { flags << on; });
    EXPECT_TRUE(manager.submitFeedback(QStringLiteral("Timer stuck"), QStringLiteral("It stopped at 3:00"), {}));
    EXPECT_EQ(flags, (QList<bool>{true, false}));

    const auto events = reporter.events();
    ASSERT_EQ(events.size(), 1u);
    const CrashReportEvent &event = events[0].event;
    EXPECT_EQ(event.level, CrashReportEvent::Level::info);
    EXPECT_EQ(event.message, QStringLiteral("Timer stuck"));
    ASSERT_EQ(event.fingerprint.size(), 1);
    // 36 characters is the length of a UUID written without braces: 32 hex digits and 4 hyphens.
    EXPECT_EQ(event.fingerprint[0].size(), 36);
    const QList<std::pair<QString, QString>> extras{
        {QStringLiteral("user_description"), QStringLiteral("It stopped at 3:00")},
        {QStringLiteral("app_version"), QStringLiteral("2.4.0")},
        {QStringLiteral("build_number"), QStringLiteral("245")},
        {QStringLiteral("os_version"), QStringLiteral("Version 14.5 (Build 23F79)")}};
    // Both sides are lists of pairs, so the order of the extras is checked along with their
    // values, and an additional entry would fail too.
    EXPECT_EQ(event.extras, extras);
    EXPECT_EQ(event.tag(QStringLiteral("feedback_type")), QStringLiteral("user_report"));
    EXPECT_EQ(event.tag(QStringLiteral("platform")), QStringLiteral("macOS"));
    EXPECT_EQ(attachmentNames(events[0].attachments), QStringList{QStringLiteral("app_logs.txt")});
    EXPECT_EQ(events[0].attachments[0].contentType, QStringLiteral("text/plain"));
    EXPECT_EQ(events[0].attachments[0].data, logText.toUtf8());
    EXPECT_TRUE(console.contains(QStringLiteral("✅ [Sentry] Feedback submitted with event ID: ") + events[0].eventId));
}

TEST_F(SentryManagerTest, AScreenshotThatCannotBeEncodedKeepsItsNumberUnused)
{
    SentryManager manager = make(reporter);
    ASSERT_TRUE(manager.submitFeedback(QStringLiteral("t"), QStringLiteral("d"),
                                       {solidImage(Qt::red), QImage(), solidImage(Qt::blue)}));
    const auto attachments = reporter.events().at(0).attachments;
    // The number in a file name comes from the image's place in the input, not from a count of
    // encoded files. Index 0 gives screenshot_1, the null image at index 1 gives nothing, and
    // index 2 still gives screenshot_3.
    EXPECT_EQ(attachmentNames(attachments), (QStringList{QStringLiteral("app_logs.txt"), QStringLiteral("screenshot_1.png"),
                                               QStringLiteral("screenshot_3.png")}));
    // Decoding the data shows that the name and the picture belong together: index 2 is the blue
    // image, after the log and the red one. PNG is lossless, so the colour can be compared
    // exactly.
    QImage third;
    ASSERT_TRUE(third.loadFromData(attachments[2].data, "PNG"));
    EXPECT_EQ(attachments[2].contentType, QStringLiteral("image/png"));
    EXPECT_EQ(third.pixelColor(0, 0), QColor(Qt::blue));
}

TEST_F(SentryManagerTest, MissingOrNonTextVersionsAreSentAsUnknown)
{
    // This covers both ways a version can be unusable: the short version is a number instead of
    // text, and the build number is absent from the new list.
    paths.setInfoList({{QStringLiteral("CFBundleShortVersionString"), 24}});
    SentryManager manager = make(reporter);
    manager.submitFeedback(QStringLiteral("t"), QStringLiteral("d"), {});
    const CrashReportEvent event = reporter.events().at(0).event;
    EXPECT_EQ(event.extra(QStringLiteral("app_version")), QStringLiteral("unknown"));
    EXPECT_EQ(event.extra(QStringLiteral("build_number")), QStringLiteral("unknown"));
}

TEST_F(SentryManagerTest, ReportsGetTheirOwnFingerprintsAndLeaveNoAttachmentsBehind)
{
    SentryManager manager = make(reporter);
    // Title and description are the same in both calls, so the differing fingerprints below cannot
    // come from the text.
    manager.submitFeedback(QStringLiteral("Same"), QStringLiteral("d"), {solidImage(Qt::green)});
    manager.submitFeedback(QStringLiteral("Same"), QStringLiteral("d"), {});
    const auto events = reporter.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].event.fingerprint, events[1].event.fingerprint);
    EXPECT_TRUE(reporter.scopeAttachments().empty());
    // An event captured elsewhere afterwards carries no report file.
    reporter.capture(CrashReportEvent{});
    EXPECT_TRUE(reporter.events().at(2).attachments.empty());
}

TEST_F(SentryManagerTest, AClientThatKeepsNoEventGivesFalseAndStillClearsTheScope)
{
    reporter.setFailCapture(true);
    SentryManager manager = make(reporter);
    // The screenshot gives the failing submission an image to attach as well as the log, so the
    // empty scope below shows that cleanup does not depend on a successful capture.
    EXPECT_FALSE(manager.submitFeedback(QStringLiteral("t"), QStringLiteral("d"), {solidImage(Qt::red)}));
    EXPECT_TRUE(reporter.scopeAttachments().empty());
    EXPECT_FALSE(manager.isSubmitting());
    EXPECT_FALSE(console.containsSubstring(QStringLiteral("Feedback submitted")));
}

TEST_F(SentryManagerTest, TheOutboxKeepsTheEventAndItsFilesPrivately)
{
    OutboxCrashReporter outbox(folder.file(QStringLiteral("Outbox")));
    SentryManager manager = make(outbox);
    ASSERT_TRUE(manager.submitFeedback(QStringLiteral("Crash on stop"), QStringLiteral("d"), {solidImage(Qt::red)}));

    const QDir reports(folder.file(QStringLiteral("Outbox/Reports")));
    const QStringList ids = reports.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(ids.size(), 1);
    EXPECT_TRUE(console.contains(QStringLiteral("✅ [Sentry] Feedback submitted with event ID: ") + ids[0]));
    const QString eventFolder = reports.filePath(ids[0]);
    QFile file(eventFolder + QStringLiteral("/event.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject event = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(event.value(QStringLiteral("message")).toString(), QStringLiteral("Crash on stop"));
    EXPECT_EQ(event.value(QStringLiteral("level")).toString(), QStringLiteral("info"));
    // The log comes first and the screenshots follow, so the only image is found at index 1 of
    // two.
    const QJsonArray attachments = event.value(QStringLiteral("attachments")).toArray();
    ASSERT_EQ(attachments.size(), 2);
    EXPECT_EQ(attachments[1].toObject().value(QStringLiteral("filename")).toString(),
              QStringLiteral("screenshot_1.png"));

    for (const QString &path : {folder.file(QStringLiteral("Outbox")), reports.path(), eventFolder})
        EXPECT_EQ(modeOf(path), 0700) << path.toStdString();
    // This loop also covers event.json, which was opened above, so the folder has at least one
    // file and the check cannot pass by running zero times.
    for (const QString &name : QDir(eventFolder).entryList(QDir::Files))
        EXPECT_EQ(modeOf(eventFolder + QLatin1Char('/') + name), 0600) << name.toStdString();
}

TEST_F(SentryManagerTest, AnOutboxThatCannotBeWrittenGivesFalseAndLeavesNoEvent)
{
    // A file where the outbox folder should be.
    QFile blocker(folder.file(QStringLiteral("Outbox")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    OutboxCrashReporter outbox(folder.file(QStringLiteral("Outbox")));
    SentryManager manager = make(outbox);
    EXPECT_FALSE(manager.submitFeedback(QStringLiteral("t"), QStringLiteral("d"), {}));
    // The failed submission must neither delete nor replace the file that stands in its way.
    EXPECT_TRUE(QFileInfo(folder.file(QStringLiteral("Outbox"))).isFile());
    EXPECT_TRUE(console.contains(QStringLiteral("❌ [Sentry] Feedback could not be stored")));
    // Nothing stays in the scope for the next event.
    QFile::remove(folder.file(QStringLiteral("Outbox")));
    // With the blocker gone the same outbox object can store again, creating its folders as it
    // does so. An attachment left from the failed report would appear beside event.json here.
    ASSERT_TRUE(outbox.capture(CrashReportEvent{}));
    const QDir reports(folder.file(QStringLiteral("Outbox/Reports")));
    // value(0) gives an empty string when no report folder exists, so the test then fails on the
    // comparison below instead of indexing out of range.
    const QString id = reports.entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0);
    EXPECT_EQ(QDir(reports.filePath(id)).entryList(QDir::Files), QStringList{QStringLiteral("event.json")});
}

} // namespace
