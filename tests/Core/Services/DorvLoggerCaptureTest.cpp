#include "Support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

struct ChildRun {
    QByteArray stdoutBytes;
    QByteArray stderrBytes;
    int exitCode = -1;
    QJsonObject report;
};

// Runs the capture in a child program so that this runner's standard output stays its own.
ChildRun runChild(const QString &scenario)
{
    TestFolder folder;
    const QString reportPath = folder.file(QStringLiteral("report.json"));
    QProcess child;
    child.start(QStringLiteral(DORV_LOG_CAPTURE_CHILD), {scenario, reportPath});
    ChildRun run;
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
    }
    run.stdoutBytes = child.readAllStandardOutput();
    run.stderrBytes = child.readAllStandardError();
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    QFile report(reportPath);
    if (report.open(QIODevice::ReadOnly))
        run.report = QJsonDocument::fromJson(report.readAll()).object();
    return run;
}

} // namespace

TEST(DorvLoggerCapture, PassesEveryByteThroughAndListsOneEntryPerRead)
{
    const ChildRun run = runChild(QStringLiteral("capture"));
    ASSERT_EQ(run.exitCode, 0) << run.stderrBytes.constData();
    EXPECT_TRUE(run.report["finished"].toBool());

    // Blank and undecodable output, and the character split over two reads, reach the
    // starting standard output unchanged; the structured logger's line does not.
    EXPECT_EQ(run.stdoutBytes, QByteArray("[DorvNoise] engine started\n"
                                          "      \n"
                                          "\xff\xfe not text\n"
                                          "[DorvScreen] caf\xc3\xa9 open\n"
                                          "first\nsecond\n"
                                          "✅ done\n"
                                          "END\n"
                                          "after restore\n"));

    const QJsonArray entries = run.report["entries"].toArray();
    QStringList messages, categories;
    for (const QJsonValue &value : entries) {
        messages << value.toObject()["message"].toString();
        categories << value.toObject()["category"].toString();
    }
    // A read that ends inside a character lists what it completes and hands the character's
    // first byte to the next read, so no text is lost.
    EXPECT_EQ(messages, (QStringList{"[DorvNoise] engine started", "[DorvScreen] caf", QString::fromUtf8("é open"),
                                     "first\nsecond", QString::fromUtf8("✅ done"), "END"}));
    EXPECT_EQ(categories, (QStringList{"Noise", "Screen", "General", "General", "App", "General"}));
    ASSERT_EQ(entries.size(), 6);
    EXPECT_NE(entries[0].toObject()["id"].toString(), entries[1].toObject()["id"].toString());
    EXPECT_EQ(run.report["export"].toString(), QString::fromUtf8("[10:00:00.000] [Noise] [DorvNoise] engine started\n"
                                                                 "[10:00:01.500] [Screen] [DorvScreen] caf\n"
                                                                 "[10:00:01.500] [General] é open\n"
                                                                 "[10:00:01.500] [General] first\n"
                                                                 "second\n"
                                                                 "[10:00:01.500] [App] ✅ done\n"
                                                                 "[10:00:01.500] [General] END"));
    EXPECT_EQ(run.report["systemLogRecords"].toInt(), 1);
}

TEST(DorvLoggerCapture, RecordsTheSavedOutputOnTheMainThreadAfterStarting)
{
    const ChildRun run = runChild(QStringLiteral("capture"));
    ASSERT_EQ(run.exitCode, 0) << run.stderrBytes.constData();
    EXPECT_EQ(run.report["originalStdoutAtStart"].toInt(), -1);
    EXPECT_FALSE(run.report["hasPipeAtStart"].toBool());
    EXPECT_GT(run.report["originalStdoutLater"].toInt(), 2);
    // With SIGPIPE ignored, writing to a pipe without a reader fails instead of ending the process.
    EXPECT_EQ(run.report["writeToBrokenPipe"].toInt(), -1);
    EXPECT_TRUE(run.report["writeToBrokenPipeEpipe"].toBool());
}

TEST(DorvLoggerCapture, WithoutStandardOutputNothingIsCaptured)
{
    const ChildRun run = runChild(QStringLiteral("closed-stdout"));
    ASSERT_EQ(run.exitCode, 0) << run.stderrBytes.constData();
    EXPECT_EQ(run.report["originalStdout"].toInt(), -1);
    EXPECT_FALSE(run.report["hasPipe"].toBool());
    EXPECT_TRUE(run.report["entries"].toArray().isEmpty());
}
