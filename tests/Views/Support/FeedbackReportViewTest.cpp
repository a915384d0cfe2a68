/*
 * Exercises the issue report form from typed text and picked images to the event that reaches the
 * crash reporter. The form gets its images through scripted panels and scoped file access, and
 * hands a submitted report to a crash-reporting manager. Submitting only starts the work: a case
 * must run the loop's pending tasks before it looks at the reporter or at the success and error
 * flags. Events are recorded in memory, except in the last case, which uses an outbox that cannot
 * write.
 */
#include "Core/Managers/Shell/SentryManager.h"
#include "Platform/Cloud/CrashReporter.h"
#include "Platform/Desktop/FilePanels.h"
#include "Platform/Desktop/SecurityScopedAccess.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/System/SystemInfo.h"
#include "Support/TestSupport.h"
#include "Views/Support/FeedbackReportView.h"

#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

namespace {

// The report form on a real crash-reporting manager over a recording client, with scripted
// panels and file access.
class FeedbackReportViewTest : public ::testing::Test {
protected:
    // The manager is a parameter so that a case can put its own failing one under the form. The
    // form gets plain pointers to the fixture's members, which therefore have to outlive it.
    std::unique_ptr<FeedbackReportView> makeForm(SentryManager &manager)
    {
        return std::make_unique<FeedbackReportView>(FeedbackReportView::Services{&manager, &panels, &access, &loop});
    }

    // Writes a small one-colour PNG and returns its path. PNG is lossless, so a case can later
    // tell which picture it has by comparing a single pixel exactly.
    QString picture(const QString &name, QColor color)
    {
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(color);
        const QString path = folder.file(name);
        image.save(path, "PNG");
        return path;
    }

    // The order of these members matters: the loop is built on the clock, the paths on the folder,
    // and the manager on the reporter, paths and system above it.
    TestFolder folder;
    ConsoleRecorder console;
    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    SimulatedFilePanels panels;
    SimulatedSecurityScopedAccess access;
    SimulatedAppPaths paths{folder.file(QStringLiteral("Support"))};
    SimulatedSystemInfo system;
    RecordingCrashReporter reporter;
    SentryManager sentry{reporter, paths, system, [] { return QStringLiteral("[09:00:00.000] [App] ✅ started"); }};
};

TEST_F(FeedbackReportViewTest, SubmitNeedsATitleAndADescriptionAndNothingUnderWay)
{
    auto form = makeForm(sentry);
    struct Case {
        const char *title;
        const char *description;
        bool canSubmit;
    };
    const Case cases[] = {
        {"", "", false}, {"Crash", "", false}, {"", "It broke", false}, {"Crash", "It broke", true},
        {" ", "  ", true}, // spaces count as text
    };
    for (const Case &c : cases) {
        form->setTitle(QString::fromUtf8(c.title));
        form->setDescription(QString::fromUtf8(c.description));
        EXPECT_EQ(form->canSubmit(), c.canSubmit) << "'" << c.title << "' '" << c.description << "'";
    }

    form->setTitle(QStringLiteral("Crash"));
    form->setDescription(QStringLiteral("It broke"));
    // Leaves the report under way until the loop runs, which is the window in which the second
    // press is tried.
    form->submit();
    EXPECT_TRUE(form->isSubmitting());
    EXPECT_FALSE(form->canSubmit());
    form->submit(); // a second press while under way sends nothing more
    loop.runPending();
    // Two presses, one event.
    EXPECT_EQ(reporter.events().size(), 1u);
    EXPECT_FALSE(form->isSubmitting());
}

TEST_F(FeedbackReportViewTest, ThreeImagesInOneGoWithOneUnreadableAndOneRefused)
{
    auto form = makeForm(sentry);
    const QString red = picture(QStringLiteral("red.png"), Qt::red);
    const QString refused = picture(QStringLiteral("refused.png"), Qt::green);
    // Named like a picture but holding plain text, so it has to fail on its content and not on its
    // extension.
    const QString text = folder.file(QStringLiteral("notes.png"));
    {
        // The inner scope closes the file, so its bytes are on disk before the form reads it.
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not an image");
    }
    const QString blue = picture(QStringLiteral("blue.png"), Qt::blue);
    access.refuse(refused);
    // Five paths go in and three images come out: the refused file and the text file are skipped
    // without stopping the ones after them.
    panels.script(FilePanelOutcome::chosen({red, refused, text, blue, red}));

    form->addImages();

    ASSERT_EQ(panels.requests().size(), 1u);
    EXPECT_EQ(panels.requests()[0].kind, FilePanelRequest::Kind::images);
    EXPECT_TRUE(panels.requests()[0].allowsMultipleSelection());
    EXPECT_FALSE(form->showImagePicker());
    ASSERT_EQ(form->screenshotCount(), 3); // red, blue, and red again: no duplicate check
    EXPECT_EQ(form->screenshots()[0].pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(form->screenshots()[1].pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(form->screenshots()[2].pixelColor(0, 0), QColor(Qt::red));
    // Each scope that was opened must be closed again, also for the file that could not be
    // decoded.
    EXPECT_EQ(access.openScopes(), 0);
    // The sources stay in step with the screenshots, with no entry for a skipped file.
    EXPECT_EQ(form->screenshotSources().size(), 3);
}

TEST_F(FeedbackReportViewTest, APanelErrorIsOnlyLoggedAndCancelAddsNothing)
{
    auto form = makeForm(sentry);
    panels.script(FilePanelOutcome::failure(QStringLiteral("The folder is gone")));
    form->addImages();
    EXPECT_TRUE(console.contains(QStringLiteral("Error selecting images: The folder is gone")));
    panels.script(FilePanelOutcome::cancel());
    // The count checked after this covers both rounds, the failed panel and the cancelled one.
    form->addImages();
    EXPECT_EQ(form->screenshotCount(), 0);
    EXPECT_FALSE(form->showImagePicker());
}

TEST_F(FeedbackReportViewTest, DeletingTheFirstOfThreeLeavesTheOtherTwoInOrder)
{
    auto form = makeForm(sentry);
    panels.script(FilePanelOutcome::chosen({picture(QStringLiteral("a.png"), Qt::red),
                                            picture(QStringLiteral("b.png"), Qt::green),
                                            picture(QStringLiteral("c.png"), Qt::blue)}));
    form->addImages();
    ASSERT_EQ(form->screenshotCount(), 3);

    // Indexes shift after each deletion: red, green, blue becomes green, blue, so deleting index 1
    // next takes blue and leaves green.
    form->deleteScreenshot(0);
    ASSERT_EQ(form->screenshotCount(), 2);
    EXPECT_EQ(form->screenshots()[0].pixelColor(0, 0), QColor(Qt::green));
    EXPECT_EQ(form->screenshots()[1].pixelColor(0, 0), QColor(Qt::blue));
    form->deleteScreenshot(1);
    ASSERT_EQ(form->screenshotCount(), 1);
    EXPECT_EQ(form->screenshots()[0].pixelColor(0, 0), QColor(Qt::green));
    // With one image left, 5 is out of range and has to be ignored.
    form->deleteScreenshot(5);
    EXPECT_EQ(form->screenshotCount(), 1);
}

TEST_F(FeedbackReportViewTest, ASentReportShowsSuccessWithTheTextsAsTyped)
{
    auto form = makeForm(sentry);
    panels.script(FilePanelOutcome::chosen({picture(QStringLiteral("a.png"), Qt::red)}));
    form->addImages();
    // The outer spaces are there to show that nothing trims the title on its way to the event.
    form->setTitle(QStringLiteral("  Crash "));
    form->setDescription(QStringLiteral("Steps\n1. open"));
    form->submit();
    loop.runPending();

    EXPECT_TRUE(form->showSuccess());
    EXPECT_FALSE(form->showError());
    const auto events = reporter.events();
    ASSERT_EQ(events.size(), 1u);
    // The title travels as the event's message and the description as an extra beside it, line
    // break included.
    EXPECT_EQ(events[0].event.message, QStringLiteral("  Crash "));
    EXPECT_EQ(events[0].event.extra(QStringLiteral("user_description")), QStringLiteral("Steps\n1. open"));
    QStringList files;
    for (const auto &attachment : events[0].attachments)
        files.append(attachment.filename);
    // The picture was picked as a.png but is attached under a numbered name, after the log file.
    EXPECT_EQ(files, (QStringList{"app_logs.txt", "screenshot_1.png"}));
}

TEST_F(FeedbackReportViewTest, AFailingOutboxKeepsAllInputAndAllowsAnotherTry)
{
    // The outbox folder cannot be made: a file stands where it should be.
    const QString blocked = folder.file(QStringLiteral("Outbox"));
    {
        QFile file(blocked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // A folder below a regular file cannot be created, so this outbox fails without any change to
    // permissions.
    OutboxCrashReporter outbox(blocked + QStringLiteral("/inner"));
    // Declared before the form, so the form, which points to it, is destroyed first.
    SentryManager failing(outbox, paths, system, [] { return QString(); });
    auto form = makeForm(failing);
    panels.script(FilePanelOutcome::chosen({picture(QStringLiteral("a.png"), Qt::red)}));
    form->addImages();
    form->setTitle(QStringLiteral("Crash"));
    form->setDescription(QStringLiteral("It broke"));
    form->submit();
    loop.runPending();

    EXPECT_TRUE(form->showError());
    EXPECT_FALSE(form->showSuccess());
    EXPECT_EQ(form->title(), QStringLiteral("Crash"));
    EXPECT_EQ(form->description(), QStringLiteral("It broke"));
    EXPECT_EQ(form->screenshotCount(), 1);
    // Once the error is dismissed, the kept texts are enough to submit again without retyping.
    form->setShowError(false);
    EXPECT_TRUE(form->canSubmit());
}

} // namespace
