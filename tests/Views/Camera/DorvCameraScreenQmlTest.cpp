/*
 * Runs the camera settings screen's QML against the real view model and camera manager, with
 * simulated cameras, file panels and, by default, a virtual clock. show() builds the model, the
 * QML item and the window; the helpers then find items by objectName or text and send them mouse
 * events. Frames move only when a test sends them and runs the engine's queues, and the screen
 * catches up when events are processed, so most results are polled for. One test replaces part of
 * the services with real ones and starts the extension program as a second process.
 */
#include "Camera/CameraEngineFixture.h"
#include "Camera/DorvCameraManager.h"
#include "Camera/ModelDownloadManager.h"
#include "Platform/Desktop/FilePanels.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/RecordingCameraExtensionHost.h"
#include "Platform/Media/SharedSurface.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Support/TestSupport.h"
#include "Views/Camera/DorvCameraSettingsView.h"
#include "Views/DorvQml.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>

namespace {

// The camera screen's QML over its view model, the camera engine on simulated cameras and the
// fixture's face, in an offscreen window that takes mouse events as a user gives them.
class DorvCameraScreenQmlTest : public ::testing::Test {
protected:
    // The camera and its face are in place before any model exists, since makeModel() runs later,
    // from show() or from the test itself.
    void SetUp() override
    {
        registerDorvQml(m_qml);
        engine.devices.plug({QStringLiteral("usb-1"), QStringLiteral("Desk Camera")});
        engine.devices.setSyntheticFace(QImage(QStringLiteral(DORV_CAMERA_FIXTURES "/face.png")));
    }

    // Pass a member that lives as long as the manager, never a temporary, because the manager
    // keeps the reference. The manager comes first, as the view model takes its pointer.
    void makeModel(const CameraEngineServices &services)
    {
        manager = std::make_unique<DorvCameraManager>(services);
        model = std::make_unique<DorvCameraSettingsView>(
            DorvCameraSettingsView::Services{manager.get(), &models, &engine.devices, &panels, &engine.workspace});
    }

    // Takes things down from the screen inwards: the QML item goes while the model it is bound to
    // still exists, and the model goes before the manager it points to.
    void TearDown() override
    {
        if (m_window)
            m_window->hide();
        m_root.reset();
        // Objects released with deleteLater() wait for an event loop that is not running here, so
        // they are deleted now, while the window, model and manager are still there.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_window.reset();
        model.reset();
        manager.reset();
    }

    // Returns null after recording a failure if the QML does not load, so tests wrap the call in
    // ASSERT_TRUE.
    QQuickItem *show()
    {
        // A test that needs other services calls makeModel() first, and its model is then kept.
        if (!model)
            makeModel(engine.services);
        QQmlComponent component(&m_qml);
        component.setData("import QtQuick\nimport Dorv\nDorvCameraSettingsView { width: 800; height: 700 }\n",
                          QUrl(QStringLiteral("qrc:/test/CameraScreen.qml")));
        // The model is set during creation, so bindings that read it find it the first time they
        // are evaluated.
        m_root.reset(component.createWithInitialProperties(
            {{QStringLiteral("model"), QVariant::fromValue<QObject *>(model.get())}}));
        auto *item = qobject_cast<QQuickItem *>(m_root.get());
        EXPECT_TRUE(item) << component.errorString().toStdString();
        if (!item)
            return nullptr;
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(800, 700);
        // Sets the visual parent only. The item is still owned by m_root, which is why TearDown
        // resets the two separately.
        item->setParentItem(m_window->contentItem());
        m_window->show();
        QCoreApplication::processEvents();
        return item;
    }

    QQuickItem *find(const QString &name) const { return findIn(qobject_cast<QQuickItem *>(m_root.get()), name); }
    // Depth-first over the visual children, and the first match wins. It follows childItems() and
    // not QObject children, so it sees what is in the scene.
    static QQuickItem *findIn(QQuickItem *item, const QString &name)
    {
        if (!item)
            return nullptr;
        if (item->objectName() == name)
            return item;
        for (QQuickItem *c : item->childItems())
            if (QQuickItem *found = findIn(c, name))
                return found;
        return nullptr;
    }
    // Shown on screen: it and all its parents visible.
    static bool isShown(QQuickItem *item)
    {
        for (; item; item = item->parentItem())
            if (!item->isVisible())
                return false;
        return true;
    }
    QString textOf(const QString &name) const
    {
        // A missing item reads as empty text, so textBecomes() can go on polling until the item is
        // created.
        QQuickItem *item = find(name);
        return item ? item->property("text").toString() : QString();
    }

    // A press and release in the middle of the named item, once it is on screen.
    void click(const QString &name)
    {
        QQuickItem *item = nullptr;
        // The item is looked up again in every round, since changing the section may create or
        // replace it. The width check waits for the layout: at width 0 the middle would lie on the
        // item's edge. On failure ASSERT leaves this helper only, and the test itself carries on.
        ASSERT_TRUE(eventually([&] {
            QCoreApplication::processEvents();
            item = find(name);
            return item && isShown(item) && item->width() > 0;
        })) << name.toStdString() << " not shown; section " << model->selectedSectionRaw().toStdString();
        // Scene coordinates are the window's own, as the item sits in its content item: an item of
        // 80 by 30 at (100, 50) is clicked at (140, 65).
        const QPointF scene = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QMouseEvent press(QEvent::MouseButtonPress, scene, scene, scene, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &press);
        // The held buttons are those after the event, so the release names the left button but
        // lists none as still down.
        QMouseEvent release(QEvent::MouseButtonRelease, scene, scene, scene, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &release);
        QCoreApplication::processEvents();
    }
    void chooseSection(const QString &title)
    {
        // The sidebar's rows carry no names: the row whose text is the title.
        QQuickItem *sidebar = find(QStringLiteral("dorvCamera.sidebar"));
        ASSERT_TRUE(sidebar);
        // The search starts at the sidebar, so a page heading with the same text is not clicked by
        // mistake.
        QQuickItem *label = textItem(sidebar, title);
        ASSERT_TRUE(label) << title.toStdString();
        const QPointF scene = label->mapToScene(QPointF(label->width() / 2, label->height() / 2));
        QMouseEvent press(QEvent::MouseButtonPress, scene, scene, scene, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, scene, scene, scene, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &release);
        QCoreApplication::processEvents();
    }
    static QQuickItem *textItem(QQuickItem *item, const QString &text)
    {
        // Compared by class name because QQuickText is not part of Qt's public headers; inherits()
        // also accepts types derived from it.
        if (item->inherits("QQuickText") && item->property("text").toString() == text)
            return item;
        for (QQuickItem *c : item->childItems())
            if (QQuickItem *found = textItem(c, text))
                return found;
        return nullptr;
    }
    // Frames of the synthetic camera with the face in view, `stepMs` apart on the virtual clock.
    void sendFaceFrames(int count, int stepMs = 1000)
    {
        // Each round sends one frame, lets the engine's queues work it off and then moves the
        // clock, so frame times differ by stepMs. Three frames at the default step cover three
        // virtual seconds without any waiting.
        engine.showFace(CameraEngineFixture::face());
        for (int i = 0; i < count; ++i) {
            engine.devices.sendFrame();
            engine.runQueues();
            engine.clock.advanceMs(stepMs);
        }
        // Results that the queues posted to the main loop reach the manager and the model here.
        engine.mainLoop.runPending();
    }
    bool textBecomes(const QString &name, const QString &text)
    {
        return eventually([&] {
            QCoreApplication::processEvents();
            return textOf(name) == text;
        });
    }

    // Declared first and so destroyed last: models is built from its paths, and the manager and
    // view model use its services and devices.
    CameraEngineFixture engine;
    // The manager keeps a reference to its services: these outlive it.
    std::unique_ptr<SimulatedAppPaths> hostPaths;
    // Used by the test with the extension program in place of the simulated surfaces and clock.
    PosixSharedSurfaces hostSurfaces;
    SystemClock hostClock;
    CameraEngineServices hostServices;
    ModelDownloadManager models{engine.paths};
    SimulatedFilePanels panels;
    std::unique_ptr<DorvCameraManager> manager;
    std::unique_ptr<DorvCameraSettingsView> model;
    // Stands above m_root so that it outlives the objects it created.
    QQmlEngine m_qml;
    std::unique_ptr<QObject> m_root;
    std::unique_ptr<QQuickWindow> m_window;
};

TEST_F(DorvCameraScreenQmlTest, StartShowsTheAvatarWithItsFaceAndRateAndStopShowsZero)
{
    ASSERT_TRUE(show());
    EXPECT_EQ(textOf(QStringLiteral("dorvCamera.fps")), QStringLiteral("0.0 FPS"));
    click(QStringLiteral("dorvCamera.startStopButton"));
    ASSERT_TRUE(manager->isActive());
    EXPECT_EQ(find(QStringLiteral("dorvCamera.startStopButton"))->property("text").toString(), QStringLiteral("Stop"));

    sendFaceFrames(3);
    ASSERT_TRUE(textBecomes(QStringLiteral("dorvCamera.faceStatus"), QStringLiteral("Face Detected")));
    EXPECT_NE(textOf(QStringLiteral("dorvCamera.fps")), QStringLiteral("0.0 FPS"));
    const QImage shown = find(QStringLiteral("dorvCamera.preview"))->property("image").value<QImage>();
    // Stops the test if there is no full picture, before a pixel is read from it.
    ASSERT_EQ(shown.size(), QSize(1280, 720));
    // The avatar's background colour, not the camera's picture.
    EXPECT_EQ(shown.pixelColor(2, 2), QColor(0x1A, 0x1A, 0x2E));

    click(QStringLiteral("dorvCamera.startStopButton"));
    EXPECT_FALSE(manager->isActive());
    EXPECT_TRUE(textBecomes(QStringLiteral("dorvCamera.fps"), QStringLiteral("0.0 FPS")));
    EXPECT_TRUE(textBecomes(QStringLiteral("dorvCamera.faceStatus"), QStringLiteral("No Face")));
    EXPECT_EQ(find(QStringLiteral("dorvCamera.startStopButton"))->property("text").toString(), QStringLiteral("Start"));
}

TEST_F(DorvCameraScreenQmlTest, TheOutputSwitchedOnBeforeStartRunsAndTheTabSaysSo)
{
    ASSERT_TRUE(show());
    chooseSection(QStringLiteral("Virtual Camera"));
    EXPECT_EQ(textOf(QStringLiteral("dorvCamera.runningText")), QStringLiteral("Stopped"));
    click(QStringLiteral("dorvCamera.virtualCameraToggle"));
    // The setting is stored while the engine is stopped; the output itself begins with Start,
    // further down.
    EXPECT_TRUE(manager->settings().virtualCameraEnabled);

    chooseSection(QStringLiteral("General"));
    click(QStringLiteral("dorvCamera.startStopButton"));
    ASSERT_TRUE(manager->isVirtualCameraRunning());
    chooseSection(QStringLiteral("Virtual Camera"));
    EXPECT_TRUE(textBecomes(QStringLiteral("dorvCamera.runningText"), QStringLiteral("Running")));
}

TEST_F(DorvCameraScreenQmlTest, TheExtensionProgramRecordsTheAvatarFramesThroughTheRealFrameExchange)
{
    // The engine writes the real exchange in the app group container of a home of the test's own,
    // where the extension program started with that home reads it; frame times are the host's.
    const QString home = engine.folder.file(QStringLiteral("home"));
    QDir().mkpath(home);
    hostPaths = std::make_unique<SimulatedAppPaths>(home + QStringLiteral("/.local/share"));
    // Starts as a copy of the simulated services. Only the paths, the shared surfaces and the
    // clock are replaced, so cameras and queues remain under the test's control.
    hostServices = engine.services;
    hostServices.paths = hostPaths.get();
    hostServices.sharedSurfaces = &hostSurfaces;
    hostServices.clock = &hostClock;
    // Has to come before show(), which would otherwise build a model on the simulated services.
    makeModel(hostServices);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    // Set in the user's session, these would take precedence over the folders derived from HOME
    // and lead the program away from the test's home.
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        environment.remove(QString::fromLatin1(name));
    const QString recording = engine.folder.file(QStringLiteral("recording"));
    QProcess extension;
    extension.setProcessEnvironment(environment);
    extension.setProcessChannelMode(QProcess::ForwardedChannels);
    extension.start(QStringLiteral(DORV_CAMERA_EXTENSION_PROGRAM), {QStringLiteral("--record-to"), recording});
    ASSERT_TRUE(extension.waitForStarted());
    // Reads the whole file again at each call. A line counts when it has three fields separated by
    // spaces and the last is 40 characters long, so a line caught half written, with say 17
    // characters of its digest, is passed over until the next call. A file that does not exist yet
    // gives an empty set.
    const auto recordedDigests = [&recording] {
        QSet<QString> digests;
        QFile file(recording + QStringLiteral("/samples.txt"));
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.readAll().split('\n')) {
                const QList<QByteArray> fields = line.split(' ');
                if (fields.size() == 3 && fields[2].size() == 40)
                    digests.insert(QString::fromLatin1(fields[2]));
            }
        }
        return digests;
    };

    ASSERT_TRUE(show());
    chooseSection(QStringLiteral("Virtual Camera"));
    click(QStringLiteral("dorvCamera.virtualCameraToggle"));
    chooseSection(QStringLiteral("General"));
    click(QStringLiteral("dorvCamera.startStopButton"));
    chooseSection(QStringLiteral("Virtual Camera"));
    EXPECT_TRUE(textBecomes(QStringLiteral("dorvCamera.runningText"), QStringLiteral("Running")));

    // Avatar frames until the program has sent one of them.
    QSet<QString> avatarDigests;
    // Each round sends one frame, 33 ms on in virtual time, and adds the preview's digest to the
    // set. Earlier digests are kept because the program runs at its own pace and may record a
    // frame from several rounds ago.
    const bool recorded = eventually([&] {
        sendFaceFrames(1, 33);
        const QImage frame = manager->currentPreviewImage();
        if (!frame.isNull())
            avatarDigests.insert(RecordingCameraExtensionHost::digest(*pixelBufferFromImage(frame)));
        QCoreApplication::processEvents();
        return recordedDigests().intersects(avatarDigests);
    });
    EXPECT_TRUE(recorded) << "no avatar frame among " << recordedDigests().size() << " recorded";

    chooseSection(QStringLiteral("General"));
    click(QStringLiteral("dorvCamera.startStopButton"));
    EXPECT_FALSE(manager->isActive());
    extension.terminate();
    ASSERT_TRUE(extension.waitForFinished(60000));
    // terminate() sends SIGTERM on Linux, and a process killed by it would count as a crash.
    // NormalExit therefore asks that the program catches the signal and ends by itself.
    EXPECT_EQ(extension.exitStatus(), QProcess::NormalExit);
}

TEST_F(DorvCameraScreenQmlTest, TheGateTurnsIntoThePagesOnceAccessIsGranted)
{
    engine.devices.setAuthorizationStatus(0);
    // The answer is set in advance but arrives through the main loop, which leaves a moment after
    // the click where the request is still open and the spinner can be checked.
    engine.devices.setAccessAnswer(true);
    ASSERT_TRUE(show());
    EXPECT_TRUE(isShown(find(QStringLiteral("dorvCamera.gate"))));
    click(QStringLiteral("dorvCamera.allowButton"));
    EXPECT_TRUE(model->isRequestingPermission());
    EXPECT_FALSE(find(QStringLiteral("dorvCamera.allowButton"))->isEnabled());
    EXPECT_TRUE(isShown(find(QStringLiteral("dorvCamera.requestSpinner"))));
    // Delivers the answer; the gate then gives way to the General page.
    engine.mainLoop.runPending();
    QCoreApplication::processEvents();
    EXPECT_FALSE(isShown(find(QStringLiteral("dorvCamera.gate"))));
    EXPECT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return isShown(find(QStringLiteral("dorvCamera.generalPage")));
    }));
}

TEST_F(DorvCameraScreenQmlTest, SelectImageAndThePlaceholderSetTheSourceFaceAndClearRemovesIt)
{
    ASSERT_TRUE(show());
    chooseSection(QStringLiteral("Face Swap"));
    EXPECT_FALSE(isShown(find(QStringLiteral("dorvCamera.clearButton"))));
    // The panel's answer has to be scripted before the click that opens it.
    panels.script(FilePanelOutcome::chosen({QStringLiteral(DORV_CAMERA_FIXTURES "/face.png")}));
    click(QStringLiteral("dorvCamera.selectImageButton"));
    ASSERT_FALSE(manager->faceSwapSourceImage().isNull());
    EXPECT_EQ(manager->faceSwapSourceImage().size(), QSize(200, 220));
    EXPECT_TRUE(manager->settings().faceSwapSourceImagePath.has_value());

    click(QStringLiteral("dorvCamera.clearButton"));
    EXPECT_TRUE(manager->faceSwapSourceImage().isNull());
    EXPECT_FALSE(manager->settings().faceSwapSourceImagePath.has_value());

    // A click on the placeholder opens the same panel.
    panels.script(FilePanelOutcome::chosen({QStringLiteral(DORV_CAMERA_FIXTURES "/face.png")}));
    click(QStringLiteral("dorvCamera.sourcePlaceholder"));
    EXPECT_FALSE(manager->faceSwapSourceImage().isNull());
    // One request from the button and one from the placeholder; clearing the image opened no
    // panel.
    EXPECT_EQ(panels.requests().size(), 2u);
}

} // namespace
