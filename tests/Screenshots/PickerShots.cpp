// The app and website pickers, the apps-and-websites editor, the add-to-session sheet and the
// running-session detail sheet, on fixture bundles, a simulated store and a fixed clock.

#include "Screenshots/ScreenshotSupport.h"
#include "Support/AppBundleFixtures.h"
#include "Views/Home/HomeRig.h"
#include "Views/Sessions/AddAppsAndSitesViewModel.h"
#include "Views/Sessions/MacActiveSessionView.h"
#include "Views/Sessions/MacAppPickerViewModel.h"
#include "Views/Sessions/MacWebsitePickerViewModel.h"

#include <QLocale>
#include <QQuickItem>
#include <QTemporaryDir>

using namespace screenshots;

namespace {

// Renders one picture per sheet state and checks it in two ways: by the texts on show, with a
// count for each, and by a function that reads geometry, properties and pixel colours. One
// FixtureBundles object lives through the whole set and supplies the installed apps. Each block
// fills its own view model, passes it to render() as a QML property and drops it at the closing
// brace. In the pixel checks, findItem() or visibleItems() picks an item, pickerAreaOf() turns it
// into an image rectangle, and countColor() counts the matching pixels inside it.
constexpr int pickerAccent[] = {239, 108, 59};
constexpr int pickerSecondary[] = {154, 154, 161};
constexpr int pickerRed[] = {255, 69, 58};
constexpr int green[] = {48, 209, 88};

// Maps the item's own rectangle into scene coordinates, which the checks use directly as image
// coordinates. toAlignedRect() rounds outwards, so an item from x 10.4 to 20.6 gives columns 10 to
// 20 and loses no edge pixel. A null item gives an empty rectangle.
QRect pickerAreaOf(QQuickItem *item)
{
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect() : QRect();
}

// Walks the visual tree depth first and appends a match before its children, so the list follows
// childItems() order. isVisible() is the effective state in Qt Quick: an item under a hidden
// parent counts as hidden, so it is left out even though the walk still reaches it.
void collect(QQuickItem *item, const QString &objectName, QList<QQuickItem *> &found)
{
    if (item->objectName() == objectName && item->isVisible())
        found.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, objectName, found);
}

QList<QQuickItem *> visibleItems(QQuickItem *root, const QString &objectName)
{
    QList<QQuickItem *> found;
    collect(root, objectName, found);
    return found;
}

// Four bundles with icons of their own colours, one without an icon file.
struct FixtureBundles {
    // Owns the folder on disk and deletes it with the object, so a FixtureBundles has to outlive
    // the models and renders that work with its bundles.
    QTemporaryDir dir;
    // Holds six entries once the scan has found the five bundles: those five and one appended by
    // hand. The editor check counts on six, with one minus and five plus buttons.
    QList<MacAppInfo> apps;

    FixtureBundles()
    {
        using namespace appbundles;
        const QString folder = dir.filePath(QStringLiteral("Applications"));
        struct App {
            const char *entry, *name, *identifier;
            // A default-constructed QColor is invalid, and that marks a bundle without an icon:
            // the loop below then writes neither the CFBundleIconFile key nor the picture.
            QColor color;
        } fixtures[] = {
            {"Calendar.app", "Calendar", "com.example.calendar", QColor(230, 60, 60)},
            {"Mail.app", "Mail", "com.example.mail", QColor(40, 120, 240)},
            {"Music.app", "Music", "com.example.music", QColor(250, 70, 110)},
            {"Notes.app", "Notes", "com.example.notes", QColor(250, 200, 40)},
            {"Terminal.app", "Terminal", "com.example.terminal", QColor()},
        };
        for (const App &a : fixtures) {
            QVariantMap info{{QStringLiteral("CFBundleName"), QString::fromUtf8(a.name)},
                             {QStringLiteral("CFBundleIdentifier"), QString::fromUtf8(a.identifier)}};
            if (a.color.isValid())
                info.insert(QStringLiteral("CFBundleIconFile"), QStringLiteral("Icon.png"));
            writeBundle(folder, QString::fromUtf8(a.entry), info);
            if (a.color.isValid())
                writeIcon(folder, QString::fromUtf8(a.entry), QStringLiteral("Icon.png"), a.color);
        }
        // Scans the temporary folder after the last bundle is written; a bundle added later would
        // not be in the list.
        apps = loadInstalledApps({folder});
        // An entry without any icon shows the row's own fallback.
        apps.append({QUuid::createUuid(), QStringLiteral("Zoom Rooms"), QStringLiteral("us.zoom.rooms"), std::nullopt});
    }
    // The init capture copies the list into the function object, so the loader needs no pointer
    // back to this struct. It calls deliver before returning, so the list has been handed over by
    // the time the call ends and there is no background scan to wait for.
    InstalledAppsLoader loader() const
    {
        return [apps = apps](std::function<void(QList<MacAppInfo>)> deliver) { deliver(apps); };
    }
    QString folder() const { return dir.filePath(QStringLiteral("Applications")); }
};

} // namespace

DORV_SCREENSHOT_SET(pickers)
{
    // The default locale is process-wide and is taken up by QLocale objects constructed
    // afterwards, so it is set before a model or view exists. The expected texts are English.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    FixtureBundles bundles;

    // The app picker: three selected, one of them not installed.
    {
        MacAppPickerViewModel model(bundles.loader());
        // The last identifier matches no fixture bundle. It still counts in the header, which
        // reads 3 selected, but it has no row to tick, so two check marks are expected.
        const QStringList selected{QStringLiteral("com.example.mail"), QStringLiteral("com.example.notes"),
                                   QStringLiteral("com.gone.app")};
        // both() joins two kinds of check: texts() takes each string with the number of times it
        // has to show, 0 meaning absent, and the lambda looks at items and pixels.
        render(context,
               Shot{QStringLiteral("pickers-app-picker"),
                    QStringLiteral("MacAppPickerView { }"),
                    {{QStringLiteral("model"), QVariant::fromValue(&model)},
                     {QStringLiteral("selectedApps"), selected}},
                    1200,
                    {},
                    both(texts(QStringLiteral("app picker"), {{QStringLiteral("Select Apps to Dorv"), 1},
                                                              {QStringLiteral("3 selected"), 1},
                                                              {QStringLiteral("Calendar"), 1},
                                                              {QStringLiteral("com.example.terminal"), 1},
                                                              {QStringLiteral("Done"), 1}}),
                         [](QQuickItem *root, const QImage &image) {
                             check(root->width() == 500 && root->height() == 600, QStringLiteral("app picker: 500 by 600"));
                             const QList<QQuickItem *> checks = visibleItems(root, QStringLiteral("macAppPicker.check"));
                             check(checks.size() == 2, QStringLiteral("app picker: two check marks"));
                             for (QQuickItem *mark : checks)
                                 check(countColor(image, pickerAreaOf(mark), pickerAccent[0], pickerAccent[1], pickerAccent[2], 20) > 40,
                                       QStringLiteral("app picker: check mark in the accent"));
                             // The check needs the spinner to exist and to be hidden, so it is
                             // fetched with findItem() and not with visibleItems(), which skips
                             // hidden items. A renamed spinner fails instead of passing unnoticed.
                             QQuickItem *spinner = findItem(root, QStringLiteral("macAppPicker.spinner"));
                             check(spinner && !spinner->isVisible(), QStringLiteral("app picker: no spinner once scanned"));
                             check(nearColor(image.pixel(3, 597), 12, 10, 8), QStringLiteral("app picker: background"));
                         }),
                    QSize(500, 600)});
    }

    // The website picker with two websites (one a suggestion), and empty.
    for (const bool empty : {false, true}) {
        // A new model for each pass, so the message left by the rejected entry in the first pass
        // cannot show up in the empty picture.
        MacWebsitePickerViewModel model;
        const QString name = empty ? QStringLiteral("pickers-website-picker-empty") : QStringLiteral("pickers-website-picker");
        const QStringList selected = empty ? QStringList()
                                           : QStringList{QStringLiteral("youtube.com"), QStringLiteral("news.example.com")};
        if (!empty) {
            // Typing is simulated in two steps, set and then add. This text is no domain, so
            // adding it is expected to fail and to leave the hint that the texts below look for.
            model.setNewWebsite(QStringLiteral("not a website"));
            model.addWebsite();
        }
        render(context,
               Shot{name,
                    QStringLiteral("MacWebsitePickerView { }"),
                    {{QStringLiteral("model"), QVariant::fromValue(&model)}, {QStringLiteral("selectedWebsites"), selected}},
                    1000,
                    {},
                    both(texts(name, {{QStringLiteral("Websites to Dorv"), 1},
                                      {QStringLiteral("No websites selected"), empty ? 1 : 0},
                                      {QStringLiteral("news.example.com"), empty ? 0 : 1},
                                      {QStringLiteral("Enter a website such as youtube.com"), empty ? 0 : 1},
                                      {QStringLiteral("twitter.com"), 1}}),
                         [name, empty](QQuickItem *root, const QImage &image) {
                             check(root->width() == 500 && root->height() == 500, name + QStringLiteral(": 500 by 500"));
                             QQuickItem *youtube = findItem(root, QStringLiteral("macWebsitePicker.suggestion.youtube.com"));
                             QQuickItem *reddit = findItem(root, QStringLiteral("macWebsitePicker.suggestion.reddit.com"));
                             // Drawn: the chip's own opacity times its label's.
                             const auto drawn = [](QQuickItem *chip) {
                                 // The chip's label is its contentItem, read as a property because
                                 // the C++ side sees a plain QQuickItem. Without one, the chip's
                                 // own opacity counts alone. Multiplying lets either item carry
                                 // the dimming: 1.0 times 0.5 and 0.5 times 1.0 both give 0.5.
                                 auto *face = chip->property("contentItem").value<QQuickItem *>();
                                 return chip->opacity() * (face ? face->opacity() : 1.0);
                             };
                             check(youtube && qFuzzyCompare(drawn(youtube), empty ? 1.0 : 0.5),
                                   name + QStringLiteral(": a listed suggestion at half opacity"));
                             // reddit.com is in neither selection, so its chip must stay at full
                             // strength in both passes; this catches dimming applied to the whole
                             // row of chips.
                             check(reddit && qFuzzyCompare(drawn(reddit), 1.0), name + QStringLiteral(": others opaque"));
                             QQuickItem *input = findItem(root, QStringLiteral("macWebsitePicker.input"));
                             check(input && input->property("placeholderText").toString() ==
                                                QStringLiteral("Enter domain (e.g., youtube.com)"),
                                   name + QStringLiteral(": placeholder"));
                             QQuickItem *remove = findItem(root, QStringLiteral("macWebsitePicker.remove.news.example.com"));
                             // With nothing selected there is no website row to remove, so the
                             // empty pass is let through before remove is looked at. In the filled
                             // pass a missing button fails the check without being dereferenced.
                             check(empty || (remove && countColor(image, pickerAreaOf(remove), pickerRed[0], pickerRed[1], pickerRed[2], 20) > 30),
                                   name + QStringLiteral(": red minus"));
                         }),
                    QSize(500, 500)});
    }

    // The editor: one app and two websites stored, a phone entry not counted.
    {
        HomeRig rig;
        DorvedApp notes;
        notes.id = QUuid::createUuid();
        notes.name = QStringLiteral("Notes");
        notes.bundleIdentifier = QStringLiteral("com.example.notes");
        rig.store.addOrRemoveApp(notes, false);
        // A copy that keeps the name Notes but takes its own id and the identifier dorved.token,
        // so two app entries are handed to the store. The column is still expected to read 1
        // dorved and to show one minus.
        DorvedApp phone = notes;
        phone.id = QUuid::createUuid();
        phone.bundleIdentifier = QStringLiteral("dorved.token");
        rig.store.addOrRemoveApp(phone, false);
        for (const char *url : {"youtube.com", "news.example.com"}) {
            DorvedWebsite w;
            w.id = QUuid::createUuid();
            w.url = QString::fromUtf8(url);
            rig.store.addOrRemoveWebsite(w, false);
        }
        AddAppsAndSitesViewModel model(AddAppsAndSitesViewModel::Services{rig.store, bundles.loader()});
        render(context,
               Shot{QStringLiteral("pickers-editor"),
                    QStringLiteral("AddAppsAndSitesView { }"),
                    {{QStringLiteral("model"), QVariant::fromValue(&model)}},
                    1200,
                    [&rig](QQuickItem *) { rig.settle(); },
                    both(texts(QStringLiteral("editor"), {{QStringLiteral("Add Apps & Websites"), 1},
                                                          {QStringLiteral("Applications"), 1},
                                                          {QStringLiteral("Websites"), 1},
                                                          {QStringLiteral("1 dorved"), 1},
                                                          {QStringLiteral("2 dorved"), 1},
                                                          {QStringLiteral("news.example.com"), 1}}),
                         [](QQuickItem *root, const QImage &image) {
                             // A lower bound, unlike the exact sizes tested for the other sheets:
                             // the editor may grow past 900 by 600.
                             check(root->width() >= 900 && root->height() >= 600, QStringLiteral("editor: at least 900 by 600"));
                             QQuickItem *apps = findItem(root, QStringLiteral("addAppsAndSites.apps"));
                             QQuickItem *sites = findItem(root, QStringLiteral("addAppsAndSites.websites"));
                             // right() of a QRect is the last column inside it, and both
                             // rectangles are rounded outwards, so neighbours can share a column.
                             // With a border at 450.5 the left one ends at column 450 and the
                             // right one starts at 450; the 2 added leaves room for that.
                             check(apps && sites && apps->width() >= 300 && sites->width() >= 300 &&
                                       pickerAreaOf(apps).right() < pickerAreaOf(sites).left() + 2,
                                   QStringLiteral("editor: two columns side by side"));
                             const QList<QQuickItem *> minus = visibleItems(root, QStringLiteral("addAppsAndSites.removeApp"));
                             const QList<QQuickItem *> plus = visibleItems(root, QStringLiteral("addAppsAndSites.addApp"));
                             // Six apps are listed: the five bundles and the entry without an
                             // icon. Notes is stored and gets the minus, which leaves five with a
                             // plus.
                             check(minus.size() == 1 && plus.size() == 5, QStringLiteral("editor: one minus, five plus"));
                             check(!minus.isEmpty() && countColor(image, pickerAreaOf(minus.first()), pickerRed[0], pickerRed[1], pickerRed[2], 20) > 40,
                                   QStringLiteral("editor: red minus"));
                             check(!plus.isEmpty() && countColor(image, pickerAreaOf(plus.first()), green[0], green[1], green[2], 20) > 40,
                                   QStringLiteral("editor: green plus"));
                         }),
                    QSize(900, 600)});
    }

    // The add sheet: Mail already blocked, one app ticked, two websites added.
    {
        MacAddToSessionViewModel model(bundles.loader());
        // The existing app is expected as a row marked Dorved. The existing website must not add
        // to the chips: two are counted, for the two typed below.
        model.setExistingApps({QStringLiteral("com.example.mail")});
        model.setExistingWebsites({QStringLiteral("reddit.com")});
        // Comes before the toggle, so that the app is in the list by then. The fixture loader
        // delivers inside the call and needs no waiting.
        model.loadApps();
        model.toggleApp(QStringLiteral("com.example.notes"));
        // The first entry is a full address with scheme, www, capitals and a path; the chip is
        // expected to read youtube.com. The second is already a bare host and is expected back
        // unchanged.
        for (const char *typed : {"https://www.YouTube.com/watch?v=1", "news.example.com"}) {
            model.setNewWebsite(QString::fromUtf8(typed));
            model.addWebsite();
        }
        render(context,
               Shot{QStringLiteral("pickers-add-to-session"),
                    QStringLiteral("MacAddToSessionView { }"),
                    {{QStringLiteral("model"), QVariant::fromValue(&model)}},
                    1200,
                    {},
                    both(texts(QStringLiteral("add sheet"), {{QStringLiteral("Add to Session"), 1},
                                                             {QStringLiteral("Dorved"), 1},
                                                             {QStringLiteral("youtube.com"), 1},
                                                             {QStringLiteral("news.example.com"), 1},
                                                             {QStringLiteral("Cancel"), 1},
                                                             {QStringLiteral("Add"), 1}}),
                         [](QQuickItem *root, const QImage &image) {
                             check(root->width() == 440 && root->height() == 560, QStringLiteral("add sheet: 440 by 560"));
                             QQuickItem *dorved = findItem(root, QStringLiteral("macAddToSession.dorved"));
                             check(dorved && dorved->property("color").value<QColor>() == QColor(pickerSecondary[0], pickerSecondary[1], pickerSecondary[2]),
                                   QStringLiteral("add sheet: \"Dorved\" in the secondary colour"));
                             // The blocked app's name is drawn in the secondary colour too, the others in the primary.
                             for (QQuickItem *name : visibleItems(root, QStringLiteral("macAddToSession.appName"))) {
                                 const bool blocked = name->property("text").toString() == QStringLiteral("Mail");
                                 const int shade = countColor(image, pickerAreaOf(name), pickerSecondary[0], pickerSecondary[1], pickerSecondary[2], 20);
                                 const int white = countColor(image, pickerAreaOf(name), 250, 250, 250, 20);
                                 // && binds tighter than ?:, so the blocked name needs more than 8
                                 // grey pixels and no near-white one, while the others need more
                                 // than 8 near-white pixels. Grey is not tested for the others, as
                                 // the blended edges of white glyphs can be grey themselves.
                                 check(blocked ? shade > 8 && white == 0 : white > 8,
                                       QStringLiteral("add sheet: name colour of ") + name->property("text").toString());
                             }
                             const QList<QQuickItem *> chips = visibleItems(root, QStringLiteral("macAddToSession.chip"));
                             check(chips.size() == 2, QStringLiteral("add sheet: two chips"));
                             // The accent at 15 % over the background.
                             const int tint[] = {12 + (239 - 12) * 15 / 100, 10 + (108 - 10) * 15 / 100, 8 + (59 - 8) * 15 / 100};
                             for (QQuickItem *chip : chips) {
                                 const QRect area = pickerAreaOf(chip);
                                 // A third of the area is enough, since the label covers part of
                                 // the fill. For a chip of 90 by 24 that means more than 720
                                 // pixels. Plain background stays out of the count: its red is 12,
                                 // against 46 for the tint.
                                 check(countColor(image, area, tint[0], tint[1], tint[2], 8) > area.width() * area.height() / 3,
                                       QStringLiteral("add sheet: chip on 15 % accent"));
                                 check(countColor(image, area, pickerAccent[0], pickerAccent[1], pickerAccent[2], 40) > 20,
                                       QStringLiteral("add sheet: chip text in the accent"));
                             }
                         }),
                    QSize(440, 560)});
    }

    // The detail sheet of a strict session on this Mac that also blocks on the phone.
    {
        HomeRig rig;
        rig.workspace.setApplicationFolders({bundles.folder()});
        MacActiveSessionDetail detail;
        detail.id = QUuid::createUuid();
        detail.name = QStringLiteral("Deep Work");
        // Both times hang on the rig's clock, so the countdown does not drift. Started 1500
        // seconds ago and ending in 725, the session lasts 2225 seconds; 725 is 12 * 60 + 5, the
        // 12:05 the texts expect.
        detail.startTime = rig.clock.now().addSecs(-1500);
        detail.endTime = rig.clock.now().addSecs(725);
        // Goes with two expectations below: the text Strict, and a stop button that is present in
        // the tree but hidden.
        detail.isStrict = true;
        // No fixture bundle has the second identifier, so there is no installed name to show. The
        // row is still expected to have a readable label: the identifier's last part with a
        // capital first letter.
        detail.dorvedApps = {QStringLiteral("com.example.mail"), QStringLiteral("com.example.unknown.slack")};
        detail.dorvedWebsites = {QStringLiteral("youtube.com")};
        // One and two, so that the singular and the plural wording are both covered: 1 app and 2
        // categories.
        detail.iosAppCount = 1;
        detail.iosCategoryCount = 2;
        detail.showExtend = true;
        detail.onAddContent = [](const QStringList &, const QStringList &) {};
        MacActiveSessionViewModel model(detail, MacActiveSessionViewModel::Services{rig.sources, rig.workspace, rig.loop,
                                                                                   rig.clock, bundles.loader()});
        render(context,
               Shot{QStringLiteral("pickers-session-detail"),
                    QStringLiteral("MacActiveSessionView { }"),
                    {{QStringLiteral("model"), QVariant::fromValue(&model)}},
                    1500,
                    {},
                    both(texts(QStringLiteral("detail"), {{QStringLiteral("Strict"), 1},
                                                          {QStringLiteral("12:05"), 1},
                                                          {QStringLiteral("left"), 1},
                                                          {QStringLiteral("Deep Work"), 1},
                                                          {QStringLiteral("Dorved in this session"), 1},
                                                          {QStringLiteral("Add"), 1},
                                                          {QStringLiteral("This computer"), 1},
                                                          {QStringLiteral("iPhone"), 1},
                                                          {QStringLiteral("Mail"), 1},
                                                          {QStringLiteral("Slack"), 1},
                                                          {QStringLiteral("1 app"), 1},
                                                          {QStringLiteral("2 categories"), 1}}),
                         [](QQuickItem *root, const QImage &image) {
                             check(root->width() == 520 && root->height() == 660, QStringLiteral("detail: 520 by 660"));
                             QQuickItem *time = findItem(root, QStringLiteral("macActiveSession.timeLeft"));
                             check(time && countColor(image, pickerAreaOf(time), pickerAccent[0], pickerAccent[1], pickerAccent[2], 40) > 30,
                                   QStringLiteral("detail: countdown in the accent"));
                             // pixelSize() is -1 for a font sized in points, so this also requires
                             // the size to be given in pixels.
                             check(time && time->property("font").value<QFont>().pixelSize() == 40,
                                   QStringLiteral("detail: countdown at 40"));
                             QQuickItem *ring = findItem(root, QStringLiteral("macActiveSession.ring"));
                             check(ring && ring->width() == 200, QStringLiteral("detail: ring 200 wide"));
                             QQuickItem *bar = findItem(root, QStringLiteral("macActiveSession.timeline"));
                             check(bar && bar->width() <= 260 && bar->width() >= 200, QStringLiteral("detail: timeline bar"));
                             check(bar && countColor(image, pickerAreaOf(bar), pickerAccent[0], pickerAccent[1], pickerAccent[2], 20) > 100,
                                   QStringLiteral("detail: timeline bar filled in the accent"));
                             QQuickItem *card = findItem(root, QStringLiteral("macActiveSession.card"));
                             check(card && card->width() <= 320, QStringLiteral("detail: card at most 320 wide"));
                             check(findItem(root, QStringLiteral("macActiveSession.stop")) &&
                                       !findItem(root, QStringLiteral("macActiveSession.stop"))->isVisible(),
                                   QStringLiteral("detail: no stop button"));
                         }),
                    QSize(520, 660)});
    }

    // The detail sheet of a session whose websites this computer could not block.
    {
        HomeRig rig;
        rig.workspace.setApplicationFolders({bundles.folder()});
        MacActiveSessionDetail detail;
        detail.id = QUuid::createUuid();
        detail.name = QStringLiteral("Deep Work");
        detail.startTime = rig.clock.now().addSecs(-1500);
        detail.endTime = rig.clock.now().addSecs(725);
        detail.dorvedWebsites = {QStringLiteral("youtube.com"), QStringLiteral("news.example")};
        detail.showExtend = true;
        MacDorvingSession running;
        // The running session carries the detail's id, start and websites and is stored under that
        // id, so both describe one session. Its duration is the span between the detail's two
        // times: 1500 + 725 = 2225 seconds. Change one of these numbers and the others have to
        // follow.
        running.id = detail.id;
        running.startTime = detail.startTime;
        running.duration = 2225;
        running.dorvedWebsites = detail.dorvedWebsites;
        rig.sources.currentSessions.insert(detail.id, running);
        // One string serves as the reason handed to the sources and as the text expected on the
        // sheet, so it has to be shown word for word.
        const QString why = QStringLiteral("Websites are not blocked: pkexec is not installed on this computer.");
        rig.sources.websitesNotBlocked = why;
        MacActiveSessionViewModel model(detail, MacActiveSessionViewModel::Services{rig.sources, rig.workspace, rig.loop,
                                                                                   rig.clock, bundles.loader()});
        render(context,
               Shot{QStringLiteral("pickers-session-detail-websites-not-blocked"),
                    QStringLiteral("MacActiveSessionView { }"),
                    {{QStringLiteral("model"), QVariant::fromValue(&model)}},
                    1500,
                    {},
                    both(texts(QStringLiteral("detail not blocked"), {{why, 1},
                                                                      {QStringLiteral("youtube.com — not blocked"), 1},
                                                                      {QStringLiteral("news.example — not blocked"), 1}}),
                         [](QQuickItem *root, const QImage &image) {
                             QQuickItem *line = findItem(root, QStringLiteral("macActiveSession.websitesNotBlocked"));
                             check(line && line->isVisible(), QStringLiteral("detail: the warning shows"));
                             check(line && countColor(image, pickerAreaOf(line), 255, 159, 10, 60) > 30,
                                   QStringLiteral("detail: the warning in orange"));
                         }),
                    QSize(520, 660)});
    }
}
