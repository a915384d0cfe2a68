// The main window on the camera tab: the permission gate and the four pages, on simulated
// cameras, the camera engine and the camera tests' face photograph.

#include "Camera/CameraEngineFixture.h"
#include "Camera/DorvCameraManager.h"
#include "Camera/ModelDownloadManager.h"
#include "Platform/Desktop/FilePanels.h"
#include "Platform/Runtime/Preferences.h"
#include "Screenshots/ScreenshotSupport.h"
#include "Views/Camera/DorvCameraSettingsView.h"
#include "Views/Home/MacMainViewModel.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>

using namespace screenshots;

namespace {

// The folder comes from a macro that the build defines as a string literal, joined to the file
// name while compiling. If the file cannot be read the image is null.
QImage cameraShotsFace()
{
    return QImage(QStringLiteral(DORV_CAMERA_FIXTURES "/face.png"));
}

// The camera screen's services and the main window showing its tab.
struct CameraShotRig {
    // The order of the members matters. The models, the manager and the view are built from the
    // engine, and the main view model is given the view. Destruction runs in reverse, so main goes
    // before the view, the view before the manager, and the engine last.
    CameraEngineFixture engine;
    ModelDownloadManager models{engine.paths};
    SimulatedFilePanels panels;
    std::unique_ptr<DorvCameraManager> manager;
    std::unique_ptr<DorvCameraSettingsView> view;
    MemoryPreferences preferences;
    MacMainViewModel main{{preferences, {}}};

    // The status decides what the camera tab shows in the shots below: 0 gives the gate with
    // "Allow Camera Access", 2 the gate that says access was denied, and the default 3 the pages
    // themselves.
    explicit CameraShotRig(int status = 3)
    {
        // Permission, cameras and face are set before the manager and the view are built, so both
        // start from this state and need no later update.
        engine.devices.setAuthorizationStatus(status);
        engine.devices.plug({QStringLiteral("usb-1"), QStringLiteral("FaceTime HD Camera")});
        engine.devices.plug({QStringLiteral("usb-2"), QStringLiteral("Desk Camera")});
        engine.devices.setSyntheticFace(cameraShotsFace());
        manager = std::make_unique<DorvCameraManager>(engine.services);
        // The view is handed plain pointers and owns none of these services; the rig has to
        // outlive it.
        view = std::make_unique<DorvCameraSettingsView>(
            DorvCameraSettingsView::Services{manager.get(), &models, &engine.devices, &panels, &engine.workspace});
        main.setSelectedTab(MacMainViewModel::MacTab::dorvCamera);
        main.setHomeEnvironment(view.get());
    }

    // Changes a copy and hands the whole back through setSettings, so a shot alters one field and
    // leaves the others as they were.
    void edit(const std::function<void(DorvCameraSettings &)> &change)
    {
        DorvCameraSettings settings = manager->settings();
        change(settings);
        manager->setSettings(settings);
    }

    // Started, with a few frames of the face through the avatar.
    void run()
    {
        manager->start();
        engine.showFace(CameraEngineFixture::face());
        // Each round sends a frame, lets the queues work through it and moves the simulated clock
        // on by 250 ms. Eight rounds make 2 seconds at four frames a second, without real waiting.
        // The running shot requires a rate other than 0.0, so the clock has to move between
        // frames.
        for (int i = 0; i < 8; ++i) {
            engine.devices.sendFrame();
            engine.runQueues();
            engine.clock.advanceMs(250);
        }
        // Work still waiting on the main loop is done now, so that the state is up to date before
        // a picture is taken.
        engine.mainLoop.runPending();
    }

    void render(Context &context, const QString &name, const QString &section,
                const QList<std::pair<QString, int>> &expected, std::function<void(QQuickItem *)> scroll = {},
                Checks more = {})
    {
        // The section is chosen before rendering, so one rig can take several pictures in turn.
        view->selectSection(section);
        // The main window's sidebar lies at the bottom left, not the page.
        Checks checks = texts(name, expected);
        // "more" is empty by default and is joined only when given, since calling an empty
        // function would throw.
        if (more)
            checks = both(checks, more);
        // The namespace has to be written out: inside the struct the plain name finds this member
        // function, which takes other arguments.
        screenshots::render(context, Shot{name,
                                          QStringLiteral("MacMainView { }"),
                                          {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&main)}},
                                          800,
                                          scroll,
                                          checks});
    }
};

// Scrolls the page body so that the named item's bottom shows.
std::function<void(QQuickItem *)> cameraShotsScrollTo(const QString &objectName)
{
    return [objectName](QQuickItem *root) {
        // Positions are measured below, so the layout has to come to rest first.
        settle(100);
        QQuickItem *target = findItem(root, objectName);
        QQuickItem *flickable = target;
        // Climbs from the item to the nearest flickable around it. If the item was not found the
        // loop does not start, and the page stays where it is.
        while (flickable && !flickable->inherits("QQuickFlickable"))
            flickable = flickable->parentItem();
        if (!target || !flickable)
            return;
        QQuickItem *content = flickable->property("contentItem").value<QQuickItem *>();
        // Measured in the coordinates of the scrolled content, so the result does not depend on
        // how far the page is scrolled already.
        const qreal bottom = target->mapToItem(content, QPointF(0, target->height())).y();
        // Leaves 24 below the item. With a bottom at 900 and a view 600 high the offset is 900 +
        // 24 - 600 = 324. A bottom at 300 gives -276, which is raised to 0, so the page stays at
        // its top.
        const qreal contentY = std::max<qreal>(0, bottom + 24 - flickable->height());
        flickable->setProperty("contentY", contentY);
    };
}

} // namespace

DORV_SCREENSHOT_SET(camera)
{
    const QString gateTitle = QStringLiteral("Camera Access Required");
    const QString gateText =
        QStringLiteral("Dorv Camera needs access to your camera to create avatars and apply face effects.");

    {
        // Access has not been asked for yet, so the button must be there and the text about a
        // denial must not. The section names are still expected once each beside the gate.
        CameraShotRig rig(0);
        rig.render(context, QStringLiteral("camera-gate-not-determined"), QStringLiteral("General"),
                   {{gateTitle, 1},
                    {gateText, 1},
                    {QStringLiteral("Allow Camera Access"), 1},
                    {QStringLiteral("Camera access was denied."), 0},
                    {QStringLiteral("General"), 1},
                    {QStringLiteral("Virtual Camera"), 1}});
    }
    // The main window at its minimum size, and narrower (a tiling desktop may make it so): the
    // page keeps the width it has at the minimum and scrolls sideways, nothing cut.
    for (const auto &[width, scrolled] :
         {std::pair{MacMainViewModel::minimumWidth, false}, std::pair{640, false}, std::pair{640, true}}) {
        // Each size gets a fresh rig, so the sideways scroll of one picture does not carry over to
        // the next.
        CameraShotRig rig;
        rig.view->selectSection(QStringLiteral("General"));
        const QString name =
            QStringLiteral("main-window-%1-wide").arg(width) + (scrolled ? QStringLiteral("-scrolled") : QString());
        // Worked out from the minimum width and not from the width under test, so the 640 wide
        // window must show a page exactly as wide as the larger one does.
        const int pageWidth = MacMainViewModel::minimumWidth - 200;
        // Moves to the right-hand end: the greatest offset is the content's width less the visible
        // width. The pictures that are not scrolled leave the offset alone.
        const auto scroll = [scrolled](QQuickItem *root) {
            QQuickItem *scroller = findItem(root, QStringLiteral("macMainView.screenScroller"));
            if (scrolled && scroller)
                scroller->setProperty("contentX", scroller->property("contentWidth").toReal() - scroller->width());
        };
        // Calls the free render directly, because these shots need a window size of their own,
        // which the rig's render does not pass on.
        render(context, Shot{name,
                             QStringLiteral("MacMainView { }"),
                             {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&rig.main)}},
                             800,
                             scroll,
                             both(fitsWidth(name, QStringLiteral("macMainView.screen")),
                                  [name, width, pageWidth](QQuickItem *root, const QImage &) {
                                      QQuickItem *page = findItem(root, QStringLiteral("macMainView.screen"));
                                      QQuickItem *scroller =
                                          findItem(root, QStringLiteral("macMainView.screenScroller"));
                                      // Rounded before comparing, because item widths are
                                      // floating-point numbers.
                                      check(page && qRound(page->width()) == pageWidth,
                                            name + QStringLiteral(": the page as wide as at the minimum"));
                                      // Must be false at the minimum width, where everything fits,
                                      // and true at 640.
                                      check(scroller && scroller->property("interactive").toBool() ==
                                                            (width < MacMainViewModel::minimumWidth),
                                            name + QStringLiteral(": scrolls sideways only when narrower"));
                                  }),
                             QSize(width, MacMainViewModel::minimumHeight)});
    }
    {
        CameraShotRig rig(0);
        // The answer waits on the main loop and the system still says "not determined": the
        // request stays under way.
        rig.view->requestCameraAccess();
        rig.engine.devices.setAuthorizationStatus(0);
        rig.render(
            context, QStringLiteral("camera-gate-requesting"), QStringLiteral("General"),
            {{gateTitle, 1}, {QStringLiteral("Allow Camera Access"), 1}}, {}, [](QQuickItem *root, const QImage &) {
                // The texts are the same as on the gate before any request; only the spinner and
                // the disabled button tell the two apart.
                QQuickItem *spinner = findItem(root, QStringLiteral("dorvCamera.requestSpinner"));
                QQuickItem *button = findItem(root, QStringLiteral("dorvCamera.allowButton"));
                check(spinner && spinner->isVisible(), QStringLiteral("gate: the spinner while requesting"));
                check(button && !button->isEnabled(), QStringLiteral("gate: the button disabled while requesting"));
            });
    }
    {
        // The Avatar section is selected, and the missing "Style" shows that the gate takes the
        // place of that page too.
        CameraShotRig rig(2);
        rig.render(context, QStringLiteral("camera-gate-denied"), QStringLiteral("Avatar"),
                   {{gateTitle, 1},
                    {QStringLiteral("Camera access was denied."), 1},
                    {QStringLiteral("Open Settings"), 1},
                    {QStringLiteral("Check Again"), 1},
                    {QStringLiteral("Allow Camera Access"), 0},
                    {QStringLiteral("Style"), 0}});
    }
    {
        // Nothing has been started, so the page must show its resting values: no face, a rate of
        // 0.0 and "Start" in place of "Stop".
        CameraShotRig rig;
        rig.render(context, QStringLiteral("camera-general-stopped"), QStringLiteral("General"),
                   {{QStringLiteral("Preview"), 1},
                    {QStringLiteral("No Face"), 1},
                    {QStringLiteral("0.0 FPS"), 1},
                    {QStringLiteral("Start"), 1},
                    {QStringLiteral("Refresh"), 1},
                    {QStringLiteral("Camera Device"), 1},
                    {QStringLiteral("Dismiss"), 0}},
                   {}, [](QQuickItem *root, const QImage &) {
                       // The picker's choice is read from its property. No shot selects a camera,
                       // so the first one plugged in by the rig is expected.
                       QQuickItem *picker = findItem(root, QStringLiteral("dorvCamera.cameraPicker"));
                       check(picker &&
                                 picker->property("displayText").toString() == QStringLiteral("FaceTime HD Camera"),
                             QStringLiteral("general: the stored camera chosen"));
                   });
    }
    {
        CameraShotRig rig;
        rig.run();
        rig.render(
            context, QStringLiteral("camera-general-running"), QStringLiteral("General"),
            {{QStringLiteral("Face Detected"), 1}, {QStringLiteral("Stop"), 1}, {QStringLiteral("0.0 FPS"), 0}}, {},
            [](QQuickItem *root, const QImage &image) {
                // The preview's rectangle is mapped to the scene, where it can be compared with
                // the picture, and widened to whole pixels. Without a preview the rectangle is
                // empty, so the count cannot reach its limit.
                QQuickItem *preview = findItem(root, QStringLiteral("dorvCamera.preview"));
                const QRect area =
                    preview ? preview->mapRectToScene(QRectF(0, 0, preview->width(), preview->height())).toAlignedRect()
                            : QRect();
                // The face detected and the rate are only texts; this count shows that the
                // avatar's picture itself reached the preview.
                check(countColor(image, area, 0x1A, 0x1A, 0x2E, 4) > 2000,
                      QStringLiteral("general: the avatar's background in the preview"));
            });
    }
    {
        CameraShotRig rig;
        // The message is set on the manager directly, so the banner can be shown without making a
        // start fail.
        rig.manager->setErrorMessage(QStringLiteral("No camera found. Please connect a camera."));
        rig.render(context, QStringLiteral("camera-general-error"), QStringLiteral("General"),
                   {{QStringLiteral("No camera found. Please connect a camera."), 1}, {QStringLiteral("Dismiss"), 1}},
                   cameraShotsScrollTo(QStringLiteral("dorvCamera.errorBanner")));
    }
    // Takes one picture for each style. The texts are the same in all of them because every choice
    // stays listed; what differs is the row marked as selected.
    for (const AvatarStyle style : allCases<AvatarStyle>()) {
        CameraShotRig rig;
        rig.edit([style](DorvCameraSettings &s) { s.avatarStyle = style; });
        rig.render(context, QStringLiteral("camera-avatar-") + rawValue(style).toLower(), QStringLiteral("Avatar"),
                   {{QStringLiteral("Robot"), 1},
                    {QStringLiteral("Cartoon"), 1},
                    {QStringLiteral("Geometric"), 1},
                    {QStringLiteral("Metallic spheres and cylinders"), 1},
                    {QStringLiteral("Mirror Avatar"), 1},
                    {QStringLiteral("Background Color"), 1}},
                   {}, [style](QQuickItem *root, const QImage &) {
                       // The row's name uses the style's raw value unchanged, while the picture's
                       // name has it in lower case.
                       QQuickItem *row = findItem(root, QStringLiteral("dorvCamera.style.") + rawValue(style));
                       check(row && row->property("isSelected").toBool(),
                             QStringLiteral("avatar: the stored style is selected"));
                   });
    }
    {
        // No source image is set, so the page must offer the drop area and have nothing to clear.
        CameraShotRig rig;
        rig.render(context, QStringLiteral("camera-faceswap-placeholder"), QStringLiteral("Face Swap"),
                   {{QStringLiteral("Source Face"), 1},
                    {QStringLiteral("Drop an image here or click to select"), 1},
                    {QStringLiteral("Select Image..."), 1},
                    {QStringLiteral("Clear"), 0}});
    }
    {
        CameraShotRig rig;
        // With a source image the two texts swap: "Clear" appears and the drop hint goes.
        rig.manager->setFaceSwapSourceImage(cameraShotsFace());
        const QDir folder(rig.models.modelsFolder());
        // One entry is made as a folder and the other as an empty file. mkpath also creates the
        // models folder above it, so it has to come first; otherwise the file below could not be
        // opened.
        folder.mkpath(QStringLiteral("buffalo_l.onnx"));
        QFile plain(folder.filePath(QStringLiteral("gfpgan_v1.3.onnx")));
        plain.open(QIODevice::WriteOnly);
        plain.close();
        rig.render(context, QStringLiteral("camera-faceswap-source"), QStringLiteral("Face Swap"),
                   {{QStringLiteral("Clear"), 1},
                    {QStringLiteral("Drop an image here or click to select"), 0},
                    {QStringLiteral("~120 MB"), 1},
                    {QStringLiteral("~500 MB"), 1}});
        // The same rig again, further down the page. No shot sets the strength, so 80% is the
        // value the settings start with.
        rig.render(context, QStringLiteral("camera-faceswap-models-enhancement-on"), QStringLiteral("Face Swap"),
                   {{QStringLiteral("Open Models Folder"), 1},
                    {QStringLiteral("Face Enhancement (GFPGAN)"), 1},
                    {QStringLiteral("Strength"), 1},
                    {QStringLiteral("80%"), 1}},
                   cameraShotsScrollTo(QStringLiteral("dorvCamera.strengthRow")));
        // Turning the enhancement off removes the strength row, so the next shot scrolls to the
        // toggle; the row would no longer be found and the page would stay at its top.
        rig.edit([](DorvCameraSettings &s) { s.faceEnhancementEnabled = false; });
        rig.render(context, QStringLiteral("camera-faceswap-enhancement-off"), QStringLiteral("Face Swap"),
                   {{QStringLiteral("Face Enhancement (GFPGAN)"), 1},
                    {QStringLiteral("Strength"), 0},
                    {QStringLiteral("80%"), 0}},
                   cameraShotsScrollTo(QStringLiteral("dorvCamera.enhancementToggle")));
    }
    {
        CameraShotRig rig;
        // Switched on before run, so that the frames are sent with the virtual camera already
        // enabled.
        rig.edit([](DorvCameraSettings &s) { s.virtualCameraEnabled = true; });
        rig.run();
        rig.render(context, QStringLiteral("camera-virtual-running"), QStringLiteral("Virtual Camera"),
                   {{QStringLiteral("Running"), 1},
                    {QStringLiteral("Enable Virtual Camera"), 1},
                    {QStringLiteral("In the camera settings, select \"Dorv Camera\" from the list"), 1},
                    {QStringLiteral("Stopped"), 0}},
                   {}, [](QQuickItem *root, const QImage &) {
                       // No shot here changes the resolution, so the picker must show the one the
                       // settings start with.
                       QQuickItem *picker = findItem(root, QStringLiteral("dorvCamera.resolutionPicker"));
                       check(picker && picker->property("displayText").toString() == QStringLiteral("1280x720"),
                             QStringLiteral("virtual camera: the stored resolution chosen"));
                   });
    }
    {
        // On, but no loopback device: the screen says what is missing, never "Running".
        CameraShotRig rig;
        // Replaced before the virtual camera is switched on and started, so that the missing
        // device is known from the first frame.
        rig.engine.services.loopbackDeviceExists = [] { return false; };
        rig.edit([](DorvCameraSettings &s) { s.virtualCameraEnabled = true; });
        rig.run();
        rig.render(context, QStringLiteral("camera-virtual-no-device"), QStringLiteral("Virtual Camera"),
                   {{QStringLiteral("No virtual camera device: install v4l2loopback-dkms and load the module"), 1},
                    {QStringLiteral("Running"), 0},
                    {QStringLiteral("Enable Virtual Camera"), 1}});
    }
    {
        // On, with the device, but the extension reports that writing to it fails.
        CameraShotRig rig;
        // The device is reported as present, which leaves the error status below as the only cause
        // of the message.
        rig.engine.services.loopbackDeviceExists = [] { return true; };
        // The report carries the rig's simulated time, not the real one. It is captured once, so
        // it keeps that time while run moves the clock on by 8 × 250 = 2000 ms.
        const qint64 now = rig.engine.clock.now().toMSecsSinceEpoch();
        rig.engine.services.extensionStatus = [now] {
            return std::optional<CameraExtensionStatus>(CameraExtensionStatus{
                CameraExtensionStatus::State::Error, QStringLiteral("The virtual camera device failed: No such device"),
                now});
        };
        rig.edit([](DorvCameraSettings &s) { s.virtualCameraEnabled = true; });
        rig.run();
        rig.render(context, QStringLiteral("camera-virtual-device-failed"), QStringLiteral("Virtual Camera"),
                   {{QStringLiteral("The virtual camera device failed: No such device"), 1},
                    {QStringLiteral("Running"), 0},
                    {QStringLiteral("Enable Virtual Camera"), 1}});
    }
    {
        // The virtual camera is neither enabled nor run, so the page must say "Stopped" and still
        // explain how to use it.
        CameraShotRig rig;
        rig.render(context, QStringLiteral("camera-virtual-stopped"), QStringLiteral("Virtual Camera"),
                   {{QStringLiteral("Stopped"), 1}, {QStringLiteral("How to Use"), 1}});
    }
    {
        CameraShotRig rig;
        // A size that the picker has no row for. Neither it nor 1280x720 may appear as text: the
        // picker must not pretend that another size is in use.
        rig.edit([](DorvCameraSettings &s) {
            s.resolutionWidth = 1024;
            s.resolutionHeight = 768;
        });
        rig.render(context, QStringLiteral("camera-virtual-1024x768"), QStringLiteral("Virtual Camera"),
                   {{QStringLiteral("1024x768"), 0}, {QStringLiteral("1280x720"), 0}},
                   cameraShotsScrollTo(QStringLiteral("dorvCamera.resolutionPicker")),
                   [](QQuickItem *root, const QImage &) {
                       QQuickItem *picker = findItem(root, QStringLiteral("dorvCamera.resolutionPicker"));
                       // In a Qt Quick combo box an index of -1 means that no row is chosen.
                       check(picker && picker->property("currentIndex").toInt() == -1,
                             QStringLiteral("virtual camera: no row for 1024x768"));
                   });
    }
}
