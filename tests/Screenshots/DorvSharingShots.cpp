// The screen-share masking screens: the sharing page in its states, the masked apps and
// websites sheet loading and filled, and a mask, on simulated services.

#include "Core/Managers/DorvSharing/DorvSharingManager.h"
#include "Core/Managers/Support/DorvSharingFakes.h"
#include "Screenshots/ScreenshotSupport.h"
#include "Views/DorvSharing/AddMaskedAppsAndSitesModel.h"
#include "Views/DorvSharing/DorvSharingSettingsViewModel.h"
#include "Views/Kit/ImageSource.h"

#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>

using namespace screenshots;

namespace {

// Renders the masking page, the add sheet and a mask with fake services behind them, and checks
// how many times given texts show in the result. A shot that needs a manager builds its own
// SharingShotRig in its own block, puts it in the wanted state through the manager or the fakes,
// and renders after that, so no mask or permission carries over to the next shot. The page or
// sheet model reaches QML as the property "model". The sheet models take their app list and the
// way to run the scan as lambdas, and those decide whether the sheet is loading or filled.
QString sharingShotIcon(QColor colour)
{
    QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
    // A QImage made from a size starts with undefined pixels, and the rounded rectangle leaves the
    // corners and the margin unpainted, so they have to be cleared first.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    // 44 wide from 2 ends at 46, which leaves a clear margin of 2 on every side of the 48 pixel
    // image.
    painter.drawRoundedRect(QRectF(2, 2, 44, 44), 10, 10);
    return imageDataSource(image, QSize(48, 48));
}

// The member order matters. The manager is built from the fakes' services, so the fakes come
// first; the page holds plain pointers to both, so it comes last and is destroyed first.
struct SharingShotRig {
    DorvSharingFakes fakes;
    DorvSharingManager manager{fakes.services()};
    // Held by pointer because its services can be filled in only in the constructor body, once the
    // other members exist.
    std::unique_ptr<DorvSharingSettingsViewModel> page;

    SharingShotRig()
    {
        // These are addresses of the rig's own members, so the rig has to stay where it was built
        // for as long as the page lives.
        DorvSharingSettingsViewModel::Services s;
        s.manager = &manager;
        s.permissions = &fakes.permissions;
        s.accessibility = &fakes.accessibility;
        s.workspace = &fakes.workspace;
        // Gives an icon for every bundle and never nullopt, so the pictures do not depend on which
        // apps the machine has installed.
        s.iconFor = [](const QString &bundle) -> std::optional<QString> {
            static const QList<QColor> colours{QColor(66, 133, 244), QColor(52, 168, 83), QColor(251, 188, 5),
                                               QColor(234, 67, 53), QColor(155, 89, 182)};
            // The remainder picks one of the five colours: a hash of 17 gives 17 % 5 = 2, the
            // third. Called directly, qHash uses seed 0 and not the random seed of QHash, so a
            // bundle keeps its colour from run to run on a machine. Two bundles may share a
            // colour.
            return sharingShotIcon(colours[int(qHash(bundle) % colours.size())]);
        };
        // A fixed answer, so the page does not depend on the permission the test process itself
        // has.
        s.preflightScreenCapture = [] { return false; };
        page = std::make_unique<DorvSharingSettingsViewModel>(s);
    }
};

// Wraps the model as the one property the views are given. The variant holds a plain pointer and
// does not own the object, so the model must outlive the render call.
QVariantMap sharingModel(QObject *model)
{
    return {{QStringLiteral("model"), QVariant::fromValue(model)}};
}

} // namespace

DORV_SCREENSHOT_SET(dorvSharing)
{
    {
        // Both permissions are withheld before the render, so both notices are expected. No
        // automation result is applied, so the browser notice is expected 0 times, which checks
        // that it is absent.
        SharingShotRig rig;
        rig.fakes.permissions.setScreenRecordingGranted(false);
        rig.fakes.trust.setTrusted(false);
        // Comes after the change of trust, so that the refresh picks up the new answer.
        rig.fakes.accessibility.refresh();
        const QString name = QStringLiteral("dorv-sharing-permissions");
        renderWithNarrowest(context, Shot{name,
                                          QStringLiteral("DorvSharingSettingsView { }"),
                                          sharingModel(rig.page.get()),
                                          800,
                                          {},
                                          both(background(name),
                                               texts(name, {{QStringLiteral("Screen Recording Permission Required"), 1},
                                                            {QStringLiteral("Accessibility Permission Required"), 1},
                                                            {QStringLiteral("Browser Automation Denied"), 0},
                                                            {QStringLiteral("Privacy Masking Off"), 1},
                                                            {QStringLiteral("0 apps, 0 websites"), 1}}))});
    }
    {
        SharingShotRig rig;
        // Six apps are one more than the page is expected to show: Slack to Calendar are the five
        // shown, Signal is left out and counted as "+1". The order of this list decides which one
        // is cut.
        for (const char *app : {"Slack", "Mail", "Messages", "Notes", "Calendar", "Signal"})
            rig.manager.addMaskedApp(MaskedApp::make(QString::fromUtf8(app), QStringLiteral("org.example.") + app));
        // Four websites against three expected by name: the first three are joined in one line and
        // 4 - 3 = 1 gives "+1 more".
        for (const char *site : {"bank.example.com", "mail.example.org", "health.example.net", "notes.example.io"})
            rig.manager.addMaskedWebsite(MaskedWebsite::make(QString::fromUtf8(site)));
        // The microphone in use is the sign of sharing in this shot. The manager is then told to
        // look at it directly, so that masking is on before the page is rendered.
        rig.fakes.audio.setInputInUse(QStringLiteral("USB Microphone"));
        rig.manager.updateSharingState();
        const QString name = QStringLiteral("dorv-sharing-masking");
        render(context,
               Shot{name,
                    QStringLiteral("DorvSharingSettingsView { }"),
                    sharingModel(rig.page.get()),
                    800,
                    {},
                    both(background(name),
                         texts(name, {{QStringLiteral("Privacy Masking Active"), 1},
                                      {QStringLiteral("Screen sharing detected"), 1},
                                      {QStringLiteral("SHARING"), 1},
                                      {QStringLiteral("Stop Masking"), 1},
                                      {QStringLiteral("6 apps, 4 websites"), 1},
                                      {QStringLiteral("Slack"), 1},
                                      {QStringLiteral("Calendar"), 1},
                                      {QStringLiteral("Signal"), 0},
                                      {QStringLiteral("+1"), 1},
                                      {QStringLiteral("bank.example.com, mail.example.org, health.example.net"), 1},
                                      {QStringLiteral("+1 more"), 1}}))});
        // Ends the masking while the manager, the fakes and the page all still exist, before the
        // block destroys them.
        rig.manager.stopMasking();
    }
    {
        SharingShotRig rig;
        // A single website also checks the singular in "0 apps, 1 website".
        rig.manager.addMaskedWebsite(MaskedWebsite::make(QStringLiteral("example.org")));
        // One browser with a denied result is enough for the notice to be expected.
        rig.fakes.permissions.applyAutomationResults(
            {{QStringLiteral("com.google.Chrome"), MacPermissionsManager::AutomationStatus::denied}});
        const QString name = QStringLiteral("dorv-sharing-automation");
        render(context, Shot{name,
                             QStringLiteral("DorvSharingSettingsView { }"),
                             sharingModel(rig.page.get()),
                             800,
                             {},
                             texts(name, {{QStringLiteral("Browser Automation Denied"), 1},
                                          {QStringLiteral("0 apps, 1 website"), 1}})});
    }
    {
        SharingShotRig rig;
        // The scan runner drops both the scan and the callback that would deliver its result, so
        // the sheet stays in its loading state however long the shot waits. The empty app list is
        // never asked for.
        AddMaskedAppsAndSitesModel loading(
            &rig.manager, [] { return QList<DeepFocusApp>{}; }, [](DeepFocusAppsSheetModel::Scan, auto) {});
        const QString name = QStringLiteral("dorv-sharing-sheet-loading");
        render(context,
               Shot{name,
                    QStringLiteral("AddMaskedAppsAndSitesView { }"),
                    sharingModel(&loading),
                    800,
                    {},
                    texts(name, {{QStringLiteral("Manage Masked Apps & Websites"), 1}, {QStringLiteral("Done"), 1}}),
                    QSize(900, 600)});
    }
    {
        SharingShotRig rig;
        // Uses the same bundle id as the Slack entry in the scanned list below, and the check
        // expects the name once, not as two rows.
        rig.manager.addMaskedApp(MaskedApp::make(QStringLiteral("Slack"), QStringLiteral("com.tinyspeck.slackmacgap")));
        rig.manager.addMaskedWebsite(MaskedWebsite::make(QStringLiteral("bank.example.com")));
        // A website mask may carry a path, and the check expects it to be shown whole.
        rig.manager.addMaskedWebsite(MaskedWebsite::make(QStringLiteral("example.org/private")));
        const auto apps = [] {
            return QList<DeepFocusApp>{
                {QStringLiteral("Calendar"), QStringLiteral("org.gnome.Calendar"), std::nullopt},
                {QStringLiteral("Firefox"), QStringLiteral("firefox-esr"), std::nullopt},
                {QStringLiteral("Slack"), QStringLiteral("com.tinyspeck.slackmacgap"), std::nullopt},
                {QStringLiteral("Text Editor"), QStringLiteral("org.gnome.TextEditor"), std::nullopt},
                {QStringLiteral("Zoom"), QStringLiteral("us.zoom.xos"), std::nullopt}};
        };
        // Runs the scan and hands over its result in the same call, with no thread or event loop
        // between, so the list does not depend on timing.
        AddMaskedAppsAndSitesModel filled(&rig.manager, apps,
                                          [](DeepFocusAppsSheetModel::Scan scan, auto deliver) { deliver(scan()); });
        const QString name = QStringLiteral("dorv-sharing-sheet");
        render(context, Shot{name,
                             QStringLiteral("AddMaskedAppsAndSitesView { }"),
                             sharingModel(&filled),
                             800,
                             {},
                             texts(name, {{QStringLiteral("1 masked"), 1},
                                          {QStringLiteral("2 masked"), 1},
                                          {QStringLiteral("Slack"), 1},
                                          {QStringLiteral("example.org/private"), 1}}),
                             QSize(900, 600)});
    }
    // The sheet as the page opens it in a window tiled to half a laptop's screen: narrower, the
    // websites under the apps, nothing cut.
    {
        SharingShotRig rig;
        rig.manager.addMaskedApp(MaskedApp::make(QStringLiteral("Slack"), QStringLiteral("com.tinyspeck.slackmacgap")));
        rig.manager.addMaskedWebsite(MaskedWebsite::make(QStringLiteral("bank.example.com")));
        rig.manager.addMaskedWebsite(MaskedWebsite::make(QStringLiteral("health.example.net")));
        AddMaskedAppsAndSitesModel filled(
            &rig.manager,
            [] {
                return QList<DeepFocusApp>{
                    {QStringLiteral("Calendar"), QStringLiteral("org.gnome.Calendar"), std::nullopt},
                    {QStringLiteral("Slack"), QStringLiteral("com.tinyspeck.slackmacgap"), std::nullopt},
                    {QStringLiteral("Text Editor"), QStringLiteral("org.gnome.TextEditor"), std::nullopt}};
            },
            [](DeepFocusAppsSheetModel::Scan scan, auto deliver) { deliver(scan()); });
        const QString name = QStringLiteral("dorv-sharing-sheet-half");
        // The QML replaces makeSheetModel so that the page opens its sheet on the model filled
        // here. Setting showingAddSheet before the picture is what opens it. Both renders below
        // start from this shot.
        const Shot opened{name,
                          QStringLiteral("DorvSharingSettingsView { property var sheetModel\n"
                                         "  makeSheetModel: function() { return sheetModel } }"),
                          {{QStringLiteral("model"), QVariant::fromValue(rig.page.get())},
                           {QStringLiteral("sheetModel"), QVariant::fromValue(&filled)}},
                          1200,
                          [](QQuickItem *root) { root->setProperty("showingAddSheet", true); },
                          {}};
        // Narrower still, 400 wide: the sheet keeps its least width and the wheel reaches it all.
        Shot fourHundred = opened;
        fourHundred.name = QStringLiteral("dorv-sharing-sheet");
        renderSheetAtFourHundred(context, fourHundred);
        // Built again from the fields of the opened shot, because this render adds checks and a
        // window size that the narrow one does not have.
        render(context,
               Shot{name, opened.qml, opened.properties, opened.settleMs, opened.before,
                    both(sheetFits(name),
                         [name](QQuickItem *root, const QImage &) {
                             // The search starts at the window's content item and not at the page,
                             // so that a sheet placed outside the page's own item is found as
                             // well.
                             QQuickItem *scene = root->window()->contentItem();
                             QQuickItem *apps = findItem(scene, QStringLiteral("addMaskedAppsAndSitesView.apps"));
                             QQuickItem *sites = findItem(scene, QStringLiteral("addMaskedAppsAndSitesView.websites"));
                             // A missing item fails the check before its geometry is read. With
                             // the apps at y 60 and 300 high, the websites must start at 360 or
                             // lower and be exactly as wide. The y values compare directly only
                             // while both items have the same parent.
                             check(apps && sites && sites->y() >= apps->y() + apps->height() &&
                                       sites->width() == apps->width(),
                                   name + QStringLiteral(": the websites under the apps"));
                             // texts returns a check, which is called here at once with the
                             // content item in place of the page, so that the sheet's texts are
                             // counted: one app and two websites masked.
                             texts(name, {{QStringLiteral("Manage Masked Apps & Websites"), 1},
                                          {QStringLiteral("1 masked"), 1},
                                          {QStringLiteral("2 masked"), 1}})(root->window()->contentItem(), QImage());
                         }),
                    halfOfALaptop});
    }
    {
        // The mask takes its key as a plain string and no model, so this shot needs no rig.
        const QString name = QStringLiteral("dorv-sharing-mask");
        render(context, Shot{name,
                             QStringLiteral("PrivacyOverlayView { }"),
                             {{QStringLiteral("overlayKey"), QStringLiteral("org.example.Notes_12")}},
                             500,
                             {},
                             texts(name, {{QStringLiteral("Content Hidden"), 1}, {QStringLiteral("Undorv"), 1}}),
                             QSize(600, 400)});
    }
}
