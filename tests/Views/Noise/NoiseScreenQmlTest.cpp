/*
 * Loads the noise settings view from QML into a 1000 by 700 window and drives it with mouse
 * events, looking items up by object name or shown text. A click goes through the window to the
 * view, its model and the rig's manager, and the test then checks the screen or the manager. Work
 * waiting on the rig's simulated loop and queues doesn't run by itself, so a step that depends on
 * it calls settle, or drains the queue first. The view model is built from pointers into the rig,
 * which therefore has to outlive it.
 */
#include "Views/DorvQml.h"
#include "Views/Noise/DorvNoiseSettingsViewModel.h"
#include "Views/Noise/NoiseScreenRig.h"
#include "Views/Noise/VoiceProfileWizardSheet.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The whole noise screen in an offscreen window, clicked with mouse events.
class NoiseScreenQmlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerDorvQml(m_engine);
        // The manager is made here first, so that rig.services() below finds it and hands the
        // model the same one that got these settings.
        DorvNoiseSettings settings = rig.make().settings();
        settings.selectedEngine = DorvNoiseSettings::EngineType::appleVoiceProcessing;
        rig.manager->setSettings(settings);
        model = std::make_unique<DorvNoiseSettingsViewModel>(rig.services());
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nimport Dorv\nDorvNoiseSettingsView { width: 1000; height: 700 }",
                          QUrl(QStringLiteral("qrc:/test/NoiseScreen.qml")));
        ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
        // Passing the model as an initial property sets it before the view's bindings are first
        // evaluated, so they don't start out with no model.
        m_root.reset(component.createWithInitialProperties(
            {{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject *>(model.get()))}}));
        ASSERT_TRUE(m_root) << component.errorString().toStdString();
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(1000, 700);
        // This sets only the visual parent; m_root keeps ownership, which is why TearDown frees
        // the root itself.
        rootItem()->setParentItem(m_window->contentItem());
        m_window->show();
        QCoreApplication::processEvents();
    }

    void TearDown() override
    {
        m_window->hide();
        // The root goes before its window, and the posted deletions are flushed after each, so
        // objects released with deleteLater are gone before the next part is torn down.
        m_root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QQuickItem *rootItem() const { return qobject_cast<QQuickItem *>(m_root.get()); }

    // Depth first from the window's content (sheets live in its overlay), the first visible item
    // that is named so or, for a text, shows the text.
    QQuickItem *find(const QString &nameOrText, QQuickItem *from = nullptr) const
    {
        QQuickItem *item = from ? from : m_window->contentItem();
        for (QQuickItem *c : item->childItems()) {
            // A hidden item ends the search of its whole subtree, so text on a page that isn't
            // showing counts as absent.
            if (!c->isVisible())
                continue;
            // The match is exact: "Voice Profile" doesn't find "Voice Profile Required".
            if (c->objectName() == nameOrText ||
                (c->inherits("QQuickText") && c->property("text").toString() == nameOrText))
                return c;
            if (QQuickItem *found = find(nameOrText, c))
                return found;
        }
        return nullptr;
    }

    void click(const QString &nameOrText)
    {
        QQuickItem *item = find(nameOrText);
        // A failed assertion here leaves only click; the calling test carries on with its next
        // line.
        ASSERT_NE(item, nullptr) << nameOrText.toStdString();
        // Scroll the page so the item is inside the window.
        const QPointF scene = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        // The window is 700 high, so a centre below 690 is treated as too close to the edge to
        // click. An item at y 900 adds 900 - 350 = 550 to contentY, which brings it to about 350,
        // the middle.
        if (scene.y() > 690 || scene.y() < 0) {
            QQuickItem *page = find(QStringLiteral("dorvNoiseSettings.page"));
            for (QQuickItem *c : page ? page->childItems() : QList<QQuickItem *>()) {
                if (c->inherits("QQuickFlickable"))
                    c->setProperty("contentY", c->property("contentY").toDouble() + scene.y() - 350);
            }
            QCoreApplication::processEvents();
        }
        // Scrolling moves the item, so its place is worked out again; the position taken above
        // would hit whatever is there now.
        const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QMouseEvent press(QEvent::MouseButtonPress, at, at, m_window->mapToGlobal(at.toPoint()), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &press);
        // The buttons argument is the state after the event, so the release names the left button
        // but reports none held.
        QMouseEvent release(QEvent::MouseButtonRelease, at, at, m_window->mapToGlobal(at.toPoint()), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &release);
        QCoreApplication::processEvents();
    }

    void settle()
    {
        // The simulated loop runs first because its callbacks can change the model, and the Qt
        // events handled next bring the view up to date.
        rig.mainLoop.runPending();
        QCoreApplication::processEvents();
    }

    // Members are destroyed in reverse order: the window and root before the engine, and the model
    // before the rig it points into.
    NoiseScreenRig rig;
    std::unique_ptr<DorvNoiseSettingsViewModel> model;
    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_root;
    std::unique_ptr<QQuickWindow> m_window;
};

} // namespace

TEST_F(NoiseScreenQmlTest, ChooseAnEngineStartRecordSaveAndOpenTheWizard)
{
    // SetUp chose the Apple engine and no profile was written, while the rig starts with a virtual
    // output, so only the first of the two notices is expected.
    EXPECT_NE(find(QStringLiteral("Voice Profile Required")), nullptr);
    EXPECT_EQ(find(QStringLiteral("Virtual Audio Device Required")), nullptr);
    click(QStringLiteral("RNNoise (ML)"));
    settle();
    EXPECT_EQ(rig.manager->settings().selectedEngine, DorvNoiseSettings::EngineType::rnnoise);
    click(QStringLiteral("statusSection.start"));
    settle();
    ASSERT_TRUE(rig.manager->isActive());
    EXPECT_NE(find(QStringLiteral("Active - RNNoise (ML)")), nullptr);

    click(QStringLiteral("Testing"));
    ASSERT_NE(find(QStringLiteral("Test Audio")), nullptr);
    click(QStringLiteral("testingSection.startRecording"));
    EXPECT_NE(find(QStringLiteral("Recording...")), nullptr);
    // Ten blocks of 480 make 4800 samples. The capture queue is manual, so it is drained before
    // settle passes on what its work posted to the main loop.
    for (int i = 0; i < 10; ++i)
        rig.audio.pushCaptureSamples(std::vector<float>(480, 0.25f));
    rig.captureQueue.runAll();
    settle();
    click(QStringLiteral("testingSection.stopRecording"));
    ASSERT_NE(find(QStringLiteral("testingSection.playbackBox")), nullptr);
    click(QStringLiteral("testingSection.save"));
    // The rig's folder is new for each test, so the first saved recording is number 1 and the list
    // holds just that one.
    EXPECT_NE(find(QStringLiteral("Test 1")), nullptr);
    EXPECT_NE(find(QStringLiteral("1 recordings")), nullptr);
    click(QStringLiteral("savedRecordingRow.original"));
    EXPECT_TRUE(rig.manager->isPlaying());

    click(QStringLiteral("Voice Profile"));
    click(QStringLiteral("voiceProfileSection.setUp"));
    ASSERT_TRUE(model->showVoiceProfileWizard());
    // The search starts at the window's content, not the view's root, so it also reaches the sheet
    // in the overlay.
    QQuickItem *wizard = find(QStringLiteral("voiceProfileWizard"));
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(wizard->width(), 500);
    EXPECT_EQ(wizard->height(), 450);
    click(QStringLiteral("introductionStep.begin"));
    EXPECT_EQ(model->wizard()->page(), QStringLiteral("EnvironmentCheckStepView"));
    EXPECT_NE(find(QStringLiteral("Environment Check")), nullptr);
    click(QStringLiteral("voiceProfileWizard.cancel"));
    EXPECT_FALSE(model->showVoiceProfileWizard());
}
