/*
 * Covers the life of the two support windows, the report form and the log viewer. Each controller
 * class keeps one current instance in a static slot and builds its view with a factory from the
 * environment set here. Showing again after the title-bar close brings back the same instance,
 * while cancelling or acknowledging a sent report empties the report window's slot. Since slots
 * and environments outlast a case, the fixture sets them up before each one and empties them after
 * it.
 */
#include "Core/Managers/Shell/SentryManager.h"
#include "Core/Services/DorvLogger.h"
#include "Platform/Cloud/CrashReporter.h"
#include "Platform/Desktop/FilePanels.h"
#include "Platform/Desktop/FrameAutosave.h"
#include "Platform/Desktop/Pasteboard.h"
#include "Platform/Desktop/SecurityScopedAccess.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/System/SystemInfo.h"
#include "Support/TestSupport.h"
#include "Views/DorvQml.h"
#include "Views/Support/FeedbackReportView.h"
#include "Views/Support/LogViewerView.h"
#include "Views/Support/SupportWindows.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <gtest/gtest.h>

namespace {

// Both windows on a test engine and simulated services; the slots are emptied after each case.
class SupportWindowsTest : public ::testing::Test {
protected:
    // The QML types are registered before any window can load them. The factories capture this
    // fixture and run when a controller needs a view, so each new controller gets a fresh form or
    // log view over the same services.
    void SetUp() override
    {
        registerDorvQml(engine);
        FeedbackWindowController::setEnvironment({&engine, [this] {
                                                      return std::make_unique<FeedbackReportView>(
                                                          FeedbackReportView::Services{&sentry, &panels, &access,
                                                                                       &loop});
                                                  }});
        LogViewerWindowController::setEnvironment({&engine, &preferences, [this] {
                                                       return std::make_unique<LogViewerView>(logger, pasteboard,
                                                                                              QTimeZone::utc());
                                                   }});
    }

    // Windows go first and environments last, while the engine and services they point to are
    // still alive. Leaving an environment set would keep a factory that refers to a destroyed
    // fixture.
    void TearDown() override
    {
        FeedbackWindowController::close();
        // Hidden first, so the scene graph lets go of its textures before the window goes.
        if (LogViewerWindowController *logs = LogViewerWindowController::current(); logs && logs->window())
            logs->window()->hide();
        processEvents();
        LogViewerWindowController::reset();
        processEvents();
        FeedbackWindowController::setEnvironment({});
        LogViewerWindowController::setEnvironment({});
    }

    // Plain event processing does not run deletions queued with deleteLater() when no event loop
    // is running, so those are sent explicitly. Without this, a closed window could linger into
    // the next check or case.
    static void processEvents()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Declared first and so destroyed last, after the services that the views use.
    QQmlEngine engine;
    TestFolder folder;
    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    SimulatedFilePanels panels;
    SimulatedSecurityScopedAccess access;
    SimulatedAppPaths paths{folder.file(QStringLiteral("Support"))};
    SimulatedSystemInfo system;
    RecordingCrashReporter reporter;
    SentryManager sentry{reporter, paths, system, [] { return QString(); }};
    DorvLogger logger{loop, clock};
    SimulatedPasteboard pasteboard;
    MemoryPreferences preferences;
};

TEST_F(SupportWindowsTest, TheReportWindowKeepsItsFormUntilCancelOrSuccess)
{
    EXPECT_EQ(FeedbackWindowController::current(), nullptr);
    FeedbackWindowController::show();
    FeedbackWindowController *controller = FeedbackWindowController::current();
    ASSERT_TRUE(controller);
    ASSERT_TRUE(controller->window());
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(controller->window()->title(), QStringLiteral("Report an Issue"));
    EXPECT_EQ(controller->window()->size(), QSize(500, 550));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    EXPECT_EQ(controller->window()->minimumSize(), controller->window()->maximumSize());

    // A marker: finding this title after the window is shown again proves that the form was kept
    // and not rebuilt.
    controller->view()->setTitle(QStringLiteral("Crash"));
    // The title-bar close button: the next show brings back the same form.
    controller->window()->close();
    FeedbackWindowController::show();
    EXPECT_EQ(FeedbackWindowController::current(), controller);
    EXPECT_EQ(controller->view()->title(), QStringLiteral("Crash"));
    EXPECT_TRUE(controller->window()->isVisible());

    // Cancel empties the slot; the next show starts with an empty form.
    controller->view()->cancel();
    // Lets queued deletions finish before the slot is read. The old controller pointer is not used
    // from here on; the slot is asked again instead.
    processEvents();
    EXPECT_EQ(FeedbackWindowController::current(), nullptr);
    FeedbackWindowController::show();
    ASSERT_TRUE(FeedbackWindowController::current());
    EXPECT_TRUE(FeedbackWindowController::current()->view()->title().isEmpty());

    // A sent report's "OK" closes it too.
    FeedbackReportView *form = FeedbackWindowController::current()->view();
    form->setTitle(QStringLiteral("Crash"));
    form->setDescription(QStringLiteral("It broke"));
    form->submit();
    // The report is sent only when the loop runs, so success cannot show before this.
    loop.runPending();
    ASSERT_TRUE(form->showSuccess());
    // Closes the window along with its form, so the form pointer must not be used after this line.
    form->acknowledgeSuccess();
    processEvents();
    EXPECT_EQ(FeedbackWindowController::current(), nullptr);
    FeedbackWindowController::show();
    ASSERT_TRUE(FeedbackWindowController::current());
    EXPECT_TRUE(FeedbackWindowController::current()->view()->title().isEmpty());
    EXPECT_TRUE(FeedbackWindowController::current()->view()->description().isEmpty());
    EXPECT_FALSE(FeedbackWindowController::current()->view()->showSuccess());
}

TEST_F(SupportWindowsTest, TheLogWindowIsMadeOnceAndKeepsItsFrameUnderItsAutosaveName)
{
    // Stored before the window is first shown, since the window takes its frame from the
    // preferences at that point.
    FrameAutosave(preferences).saveFrame(QStringLiteral("DorvLogViewer"), QRect(40, 30, 900, 640));
    LogViewerWindowController::show();
    LogViewerWindowController *controller = LogViewerWindowController::current();
    ASSERT_TRUE(controller && controller->window());
    EXPECT_EQ(controller->window()->title(), QStringLiteral("Dorv Logs"));
    EXPECT_EQ(controller->window()->geometry(), QRect(40, 30, 900, 640));
    EXPECT_EQ(controller->window()->minimumSize(), QSize(600, 400));

    // Serves as the marker here, as the title does for the report form: it survives only if the
    // view does.
    controller->view()->setSearchText(QStringLiteral("net"));
    controller->window()->close();
    LogViewerWindowController::show();
    EXPECT_EQ(LogViewerWindowController::current(), controller);
    EXPECT_EQ(controller->view()->searchText(), QStringLiteral("net"));

    // Moved without its platform window, which reports the move at once and draws nothing.
    controller->window()->hide();
    // Only the native window goes; the QWindow object stays and still accepts a new geometry.
    controller->window()->destroy();
    controller->window()->setGeometry(QRect(60, 70, 820, 520));
    // Nothing here saves the frame explicitly, so the move itself must have written it. The new
    // size of 820 by 520 is above the minimum of 600 by 400, so it is stored unchanged.
    EXPECT_EQ(FrameAutosave(preferences).savedFrame(QStringLiteral("DorvLogViewer")), QRect(60, 70, 820, 520));
}

TEST_F(SupportWindowsTest, WithoutASavedFrameTheLogWindowIsCentredAt800By500)
{
    // A value that cannot be read as a frame has to count as no saved frame, so the window opens
    // at its default size instead of failing.
    preferences.setValue(FrameAutosave::key(QStringLiteral("DorvLogViewer")), QStringLiteral("garbage"));
    LogViewerWindowController::show();
    QWindow *window = LogViewerWindowController::current()->window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->size(), QSize(800, 500));
}

} // namespace
