// The camera screen in a real window on the program's real managers and panels, driven as a
// user would: the main window lists no tab for it, so a small program shows it alone.

#include "App/JourneySupport.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// The sidebar row with the title (the pages show some of the same words).
void chooseCameraSection(Journey &journey, const QString &title)
{
    const ShownItem row = journey.waitFor(QStringLiteral("the sidebar row ") + title, [&](const WindowTree &tree) {
        const auto sidebar = tree.shownNamed(QStringLiteral("dorvCamera.sidebar"));
        std::optional<ShownItem> found;
        if (!sidebar)
            return found;
        for (const ShownItem &item : tree.shownItems()) {
            if (item.text() == title && item.isType(QStringLiteral("QQuickText")) &&
                sidebar->screen().contains(item.screen().center()))
                return std::optional<ShownItem>(item);
        }
        return found;
    });
    journey.click(row);
}

// An item with the text inside whichever popup is open: the panels' dialogs or a picker's list.
std::optional<ShownItem> cameraPopupText(const WindowTree &tree, const QString &text)
{
    for (const char *type : {"QQuickFileDialogImpl", "QQuickColorDialogImpl", "QQuickDialog", "QQuickPopup"}) {
        if (auto found = tree.shownInPopup(QString::fromLatin1(type), text))
            return found;
    }
    return std::nullopt;
}

} // namespace

TEST(Journey, CameraScreenPagesSheetsAndPopups)
{
    Journey journey(QStringLiteral("camera-screen"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    // The face the source-image panel offers, in the folder the panel opens in.
    QFile::copy(QStringLiteral(DORV_CAMERA_FIXTURES "/face.png"),
                journey.home().path("home") + QStringLiteral("/face.png"));
    journey.launch(QStringLiteral(DORV_CAMERA_SCREEN_WINDOW));
    journey.waitForText(QStringLiteral("Preview"));
    journey.waitForText(QStringLiteral("0.0 FPS"));
    journey.step(QStringLiteral("general"));

    // No camera on the journey's machine: Start stays "Start" and says why.
    journey.click(journey.waitForNamed(QStringLiteral("dorvCamera.startStopButton")));
    journey.waitForNamed(QStringLiteral("dorvCamera.errorText"));
    journey.step(QStringLiteral("general-error"));
    // The banner lies below the fold: the wheel brings it up, and a press while the page still
    // glides only stops it, as anywhere on a scrolling page; the user clicks again.
    for (int attempt = 0; attempt < 5 && journey.tree().shownNamed(QStringLiteral("dorvCamera.dismissButton"));
         ++attempt) {
        journey.click(journey.waitForNamed(QStringLiteral("dorvCamera.dismissButton")));
        QThread::msleep(1500);
    }
    journey.waitUntilTextGone(QStringLiteral("Dismiss"));

    // No camera to choose: the picker offers no empty list.
    journey.waitUntil(QStringLiteral("the camera picker disabled"), [](const WindowTree &tree) {
        const auto picker = tree.shownNamed(QStringLiteral("dorvCamera.cameraPicker"));
        return picker && !picker->data.value(QStringLiteral("enabled")).toBool(true);
    });

    // Avatar: another style, and the colour well's dialog inside the window.
    chooseCameraSection(journey, QStringLiteral("Avatar"));
    journey.clickText(QStringLiteral("Cartoon"));
    journey.waitUntil(QStringLiteral("Cartoon selected"), [](const WindowTree &tree) {
        const auto check = tree.shownNamed(QStringLiteral("dorvCamera.styleCheck"));
        const auto row = tree.shownWithText(QStringLiteral("Cartoon"));
        return check && row && std::abs(check->screen().center().y() - row->screen().bottom()) < 30;
    });
    journey.click(journey.waitForNamed(QStringLiteral("dorvCamera.colorWell")));
    journey.waitUntil(QStringLiteral("the colour dialog"),
                      [](const WindowTree &tree) { return !tree.openPopups().isEmpty(); });
    journey.step(QStringLiteral("avatar-colour-dialog"));
    journey.key(QStringLiteral("Escape"));
    journey.waitUntil(QStringLiteral("the colour dialog closed"),
                      [](const WindowTree &tree) { return tree.openPopups().isEmpty(); });

    // Face Swap: the source image through the open panel, then "Clear".
    chooseCameraSection(journey, QStringLiteral("Face Swap"));
    journey.waitForText(QStringLiteral("Drop an image here or click to select"));
    journey.clickText(QStringLiteral("Select Image..."));
    const ShownItem file = journey.waitFor(QStringLiteral("face.png in the panel"), [](const WindowTree &tree) {
        return cameraPopupText(tree, QStringLiteral("face.png"));
    });
    journey.step(QStringLiteral("faceswap-open-panel"));
    journey.doubleClick(file);
    journey.waitForText(QStringLiteral("Clear"));
    journey.waitUntilTextGone(QStringLiteral("Drop an image here or click to select"));
    journey.step(QStringLiteral("faceswap-source"));
    journey.clickText(QStringLiteral("Clear"));
    journey.waitForText(QStringLiteral("Drop an image here or click to select"));

    // Virtual Camera: the output switch and another resolution from the picker's popup.
    chooseCameraSection(journey, QStringLiteral("Virtual Camera"));
    journey.waitForText(QStringLiteral("Stopped"));
    journey.click(journey.waitForNamed(QStringLiteral("dorvCamera.virtualCameraToggle")));
    journey.click(journey.waitForNamed(QStringLiteral("dorvCamera.resolutionPicker")));
    const ShownItem row = journey.waitFor(QStringLiteral("the 1920x1080 row"), [](const WindowTree &tree) {
        return cameraPopupText(tree, QStringLiteral("1920x1080"));
    });
    journey.step(QStringLiteral("virtual-camera-resolutions"));
    journey.click(row);
    journey.waitUntil(QStringLiteral("1920x1080 chosen"), [](const WindowTree &tree) {
        const auto picker = tree.shownNamed(QStringLiteral("dorvCamera.resolutionPicker"));
        return picker && tree.openPopups().isEmpty() && tree.textsUnder(*picker).contains(QStringLiteral("1920x1080"));
    });
    journey.step(QStringLiteral("virtual-camera"));
    journey.quitProgram();
}
