// The main window on Home, the home screen's states, the session cards, the duration sheets and
// the form controls, on a simulated store and a fixed clock.

#include "Screenshots/ScreenshotSupport.h"
#include "Views/Home/HomeRig.h"
#include "Views/Home/MacMainViewModel.h"
#include "Views/Schedule/MacAddScheduleViewModel.h"

#include <QColor>
#include <QLocale>
#include <QQuickItem>
#include <QQuickWindow>
#include <functional>

using namespace screenshots;

namespace {

// Accent, secondary-text and card colours.
constexpr int homeAccent[] = {239, 108, 59};
// Red, green and blue from 0 to 255, passed one by one to countColor. Red differs from the
// accent's by 85 (239 against 154), so with a tolerance of 20 no pixel counts as both.
constexpr int homeSecondary[] = {154, 154, 161};

// Gives the item's rectangle in scene coordinates, which the checks use directly as image pixels.
// It is rounded outwards to whole pixels: an item from 10.4 to 15.4 covers 10 to 16. A null item
// gives an empty rectangle, so the result of a failed findItem can be passed in.
QRect homeAreaOf(QQuickItem *item)
{
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect() : QRect();
}

// Walks the visual tree depth first, each item before its children, and appends the `name`
// property of every visible match. The list therefore follows child order, which lets a caller
// compare the order of rows and not only their presence.
void collectIcons(QQuickItem *item, const QString &objectName, QStringList &names)
{
    if (item->objectName() == objectName && item->isVisible())
        names.append(item->property("name").toString());
    for (QQuickItem *child : item->childItems())
        collectIcons(child, objectName, names);
}

// Adds a fixed start and one website to the shared home schedule. `hour` is in UTC and must be 0
// to 23; 21 is what the main window shot expects to read as "9:00 PM".
ScheduledSession fixtureSchedule(const QString &name, TriggerType trigger, int hour)
{
    ScheduledSession s = homeSchedule(name, trigger);
    s.startTime = QDateTime(QDate(2026, 3, 2), QTime(hour, 0), QTimeZone::utc());
    s.macDorvedWebsites = QStringList{QStringLiteral("news.example")};
    return s;
}

} // namespace

DORV_SCREENSHOT_SET(home)
{
    // Times are written in the default locale, and the checks look for "9:00 PM". Without this
    // line the text would follow the settings of the computer running the shots. The default
    // applies to the whole process, not just to this set.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    // The main window on Home: both banners and three schedule rows.
    {
        HomeRig rig;
        ScheduledSession evening = fixtureSchedule(QStringLiteral("Evening wind-down"), TriggerType::time, 21);
        evening.repeatOption = RepeatOption::daily;
        ScheduledSession scroll = fixtureSchedule(QStringLiteral("Doomscroll guard"), TriggerType::scrolling, 9);
        ScheduledSession limit = fixtureSchedule(QStringLiteral("Social limit"), TriggerType::limit, 9);
        // The limit is in minutes and the recorded usage below in seconds: 10 minutes are 600
        // seconds, 570 are used, and the remaining 30 must show as "1 min left", not 0.
        limit.usageLimitMinutes = 10;
        for (const auto &s : {evening, scroll, limit})
            rig.store.saveSession(s, false);
        rig.sources.usage.insert(limit.id, 570);
        // This and the denied browsers bring up the two banners. Both are set before the
        // environment is built, so the first load already sees them.
        rig.sources.needsAccessibilityValue = true;
        rig.sources.deniedBrowsers = {QStringLiteral("Google Chrome"), QStringLiteral("Safari")};
        // The environment and the preferences are declared before the model that uses them, so
        // they are destroyed after it.
        MacHomeEnvironment environment(rig.services());
        MemoryPreferences preferences;
        MacMainViewModel model({preferences, {}});
        model.setHomeEnvironment(&environment);

        // The rig settles before the checks run, because the rows and banners come from loaded
        // data. Two tabs are expected 0 times, which keeps them out of the sidebar.
        render(context,
               Shot{QStringLiteral("home-main-window"),
                    QStringLiteral("MacMainView { }"),
                    {{QStringLiteral("model"), QVariant::fromValue(&model)}},
                    2000,
                    [&rig](QQuickItem *) { rig.settle(); },
                    both(texts(QStringLiteral("main window"),
                               {{QStringLiteral("BETA"), 1},
                                {QStringLiteral("Dorv Input (Child"), 1},
                                {QStringLiteral(")"), 1},
                                {QStringLiteral("Dorv Noise"), 0},
                                {QStringLiteral("Dorv Camera"), 0},
                                {QStringLiteral("Accessibility Permission Required"), 1},
                                {QStringLiteral("Browser Automation Denied"), 1},
                                {QString::fromUtf8("Dorvs after 10 min of usage · 1 min left"), 1},
                                {QString::fromUtf8("Scrolling · 30 Minutes"), 1},
                                {QStringLiteral("9:00 PM"), 1}}),
                         [](QQuickItem *root, const QImage &image) {
                             QQuickItem *sidebar = findItem(root, QStringLiteral("macMainView.sidebar"));
                             check(sidebar && sidebar->width() >= 180, QStringLiteral("main window: sidebar 180 wide"));
                             // Samples the bottom left corner, 5 pixels in from both edges, which
                             // lies within a sidebar at least 180 wide.
                             check(nearColor(image.pixel(5, image.height() - 5), 24, 22, 20),
                                   QStringLiteral("main window: sidebar colour"));
                             // Two tabs are compared, the selected Home and one that is not
                             // selected, so a change that tints every icon or none of them fails.
                             const QRect home = homeAreaOf(findItem(root, QStringLiteral("macMainView.tabIcon.Home")));
                             const QRect color = homeAreaOf(findItem(root, QStringLiteral("macMainView.tabIcon.Dorv Color")));
                             // The tolerance of 20 takes in slightly blended pixels at the icon's
                             // edges, and more than 10 matches are needed so that a few stray
                             // pixels do not pass for an icon.
                             check(countColor(image, home, homeAccent[0], homeAccent[1], homeAccent[2], 20) > 10,
                                   QStringLiteral("main window: selected tab icon in the accent"));
                             // Both halves are needed: enough secondary colour shows that the icon
                             // is drawn at all, and no accent pixel shows that it is not marked as
                             // selected.
                             check(countColor(image, color, homeSecondary[0], homeSecondary[1], homeSecondary[2], 20) > 10 &&
                                       countColor(image, color, homeAccent[0], homeAccent[1], homeAccent[2], 20) == 0,
                                   QStringLiteral("main window: other tab icons in the secondary colour"));
                             // The tab's title is expected above as two texts, "Dorv Input (Child"
                             // and ")". The lock is an item of its own, so the text counts cannot
                             // notice when it is gone.
                             check(findItem(root, QStringLiteral("macMainView.childLock")) != nullptr,
                                   QStringLiteral("main window: the lock of the input tab"));
                             // The lists are compared whole, so a missing row, an extra row or a
                             // changed order fails. The schedules were saved with starts at 21, 9
                             // and 9 o'clock, so the evening one went in first. The failure
                             // message prints the icons actually found.
                             QStringList icons;
                             collectIcons(root, QStringLiteral("sessionRow.icon"), icons);
                             check(icons == QStringList{QStringLiteral("hand.tap.fill"), QStringLiteral("hourglass"),
                                                        QStringLiteral("calendar")},
                                   QStringLiteral("main window: row icons ") + icons.join(QLatin1Char(',')));
                             // `y()` is relative to an item's parent, so this comparison holds
                             // only while both banners sit in the same container.
                             QQuickItem *accessibility = findItem(root, QStringLiteral("macHome.accessibilityBanner"));
                             QQuickItem *automation = findItem(root, QStringLiteral("macHome.automationBanner"));
                             check(accessibility && automation && accessibility->y() < automation->y(),
                                   QStringLiteral("main window: the Accessibility banner first"));
                         })});
    }

    // A schedule row's context menu: icons, a divider and a red "Delete".
    {
        HomeRig rig;
        // One schedule is enough, and it keeps the search below simple: the first menu found is
        // the menu of this row.
        rig.store.saveSession(fixtureSchedule(QStringLiteral("Deep Work"), TriggerType::time, 9), false);
        MacHomeViewModel model(rig.services());
        renderWithNarrowest(context,
                            Shot{QStringLiteral("home-row-menu"),
                                 QStringLiteral("MacHomeView { }"),
                                 {{QStringLiteral("model"), QVariant::fromValue(&model)}},
                                 1500,
                                 [&rig](QQuickItem *root) {
                                     // Must come before the search, since the row and its menu
                                     // exist only once the schedules have loaded.
                                     rig.settle();
                                     // Rows come from a Repeater: their menus hang off the items, not the root object.
                                     QObject *menu = nullptr;
                                     // A std::function, because the lambda has to call itself by
                                     // name. It follows visual children itself and asks each item
                                     // only for its direct QObject children, so the menu is found
                                     // on the row that owns it. After the first hit the remaining
                                     // items are walked without being searched.
                                     std::function<void(QQuickItem *)> look = [&](QQuickItem *item) {
                                         if (!menu)
                                             menu = item->findChild<QObject *>(QStringLiteral("sessionRow.menu"),
                                                                               Qt::FindDirectChildrenOnly);
                                         for (QQuickItem *child : item->childItems())
                                             look(child);
                                     };
                                     look(root);
                                     if (menu) {
                                         // The position is set before opening so that the menu
                                         // lands in the same place in every run.
                                         menu->setProperty("x", 300);
                                         menu->setProperty("y", 20);
                                         // The menu is known here only as a QObject, so its QML
                                         // `open` method is called by name.
                                         QMetaObject::invokeMethod(menu, "open");
                                     }
                                 },
                                 [](QQuickItem *root, const QImage &) {
                                     // An open menu is drawn in the window's overlay and not under
                                     // the view that declared it, so the search starts at the
                                     // window's content item. The root serves as the starting
                                     // point only when it has no window.
                                     QQuickItem *scene = root->window() ? root->window()->contentItem() : root;
                                     QQuickItem *remove = findItem(scene, QStringLiteral("kitMenu.delete"));
                                     QQuickItem *edit = findItem(scene, QStringLiteral("kitMenu.edit"));
                                     check(remove && remove->isVisible() && edit && edit->isVisible(),
                                           QStringLiteral("row menu: Edit and Delete shown"));
                                     // Looked up inside the Delete entry, because the title's
                                     // object name is not specific to one entry. If the entry is
                                     // missing the title stays null and the colour check fails
                                     // without a crash.
                                     QQuickItem *title =
                                         remove ? findItem(remove, QStringLiteral("kitMenuItem.title")) : nullptr;
                                     check(title && title->property("color").value<QColor>() == QColor(255, 69, 58),
                                           QStringLiteral("row menu: Delete in red"));
                                     check(findItem(scene, QStringLiteral("kitMenu.divider")) != nullptr,
                                           QStringLiteral("row menu: a divider"));
                                 }});
    }

    // The schedule forms in a window tiled to half a laptop's screen, narrower than the main
    // window's minimum: the sheet narrows to the window, nothing in it is cut.
    for (const bool edit : {false, true}) {
        // The schedule is saved for both forms. Editing needs its id, while for the new form it is
        // simply a row behind the sheet.
        HomeRig rig;
        ScheduledSession evening = fixtureSchedule(QStringLiteral("Evening wind-down"), TriggerType::time, 21);
        evening.repeatOption = RepeatOption::daily;
        rig.store.saveSession(evening, false);
        MacHomeViewModel model(rig.services());
        const QString name = edit ? QStringLiteral("home-edit-schedule-half") : QStringLiteral("home-new-schedule-half");
        // The model's actions take ids as text without braces, whereas QUuid writes braces by
        // default.
        const QString id = evening.id.toString(QUuid::WithoutBraces);
        render(context, Shot{name,
                             QStringLiteral("MacHomeView { liveCards: false }"),
                             {{QStringLiteral("model"), QVariant::fromValue(&model)}},
                             1500,
                             [&rig, &model, edit, id](QQuickItem *) {
                                 // The edit action names a schedule by id, so the list has to be
                                 // loaded before the form is opened.
                                 rig.settle();
                                 if (edit)
                                     model.scheduleAction(id, QStringLiteral("edit"));
                                 else
                                     model.addSchedule();
                             },
                             sheetFits(name),
                             halfOfALaptop});
    }

    // The home screen during its first load, and empty after it.
    for (const bool loaded : {false, true}) {
        // The only difference between the two shots is whether the rig settles. Left unsettled,
        // the first load stays pending, which is the state the spinner stands for.
        HomeRig rig;
        MacHomeViewModel model(rig.services());
        const QString name = loaded ? QStringLiteral("home-empty-state") : QStringLiteral("home-loading");
        render(context,
               Shot{name,
                    QStringLiteral("MacHomeView { }"),
                    {{QStringLiteral("model"), QVariant::fromValue(&model)}},
                    1500,
                    [&rig, loaded](QQuickItem *) {
                        if (loaded)
                            rig.settle();
                    },
                    both(background(name),
                         [name, loaded](QQuickItem *root, const QImage &) {
                             QQuickItem *spinner = findItem(root, QStringLiteral("macHome.spinner"));
                             // The spinner item must exist in both shots, and only its visibility
                             // changes. A renamed or removed spinner therefore fails the loaded
                             // case too, instead of passing as hidden.
                             check(spinner && spinner->isVisible() == !loaded, name + QStringLiteral(": spinner"));
                             // `texts` returns a check, which is called on the spot with this
                             // root. It gets an empty image because it is used here only to count
                             // texts. Both the message and its button must be absent during
                             // loading, so an unfinished load never looks like an empty list.
                             texts(name, {{QStringLiteral("No sessions yet. Create your first dorving session to "
                                                          "start focusing."),
                                           loaded ? 1 : 0},
                                          {QStringLiteral("Create Session"), loaded ? 1 : 0}})(root, QImage());
                         }),
                    QSize(760, 600)});
    }

    // Hero cards just under and at an hour left.
    for (const int left : {3599, 3600}) {
        // The session starts at 9:00 and `now` is 9:30. With 3599 seconds left it ends at
        // 10:29:59, with 3600 at 10:30:00, so the pair falls on either side of the change from
        // minutes to hours.
        const QDateTime start(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc());
        const QDateTime now = start.addSecs(1800);
        // 3599 seconds are 59 minutes and 59 seconds, and the card must round them down to "59m".
        // Rounding up would announce an hour too early.
        const QString text = left < 3600 ? QStringLiteral("59m") : QStringLiteral("1h");
        // The expected text size changes at the same boundary: 20 pixels for minutes, 17 from an
        // hour on.
        const int size = left < 3600 ? 20 : 17;
        const QString name = QStringLiteral("home-hero-card-%1").arg(left);
        // The three dates are declared on the outer rectangle so that they can be set from here
        // and bound into the card. With `live` off and `now` supplied, the time left does not
        // depend on the real clock.
        render(context, Shot{name,
                             QStringLiteral("Rectangle { color: Theme.background\n"
                                            "  MacActiveSessionHeroCard { objectName: \"card\"; x: 20; y: 20; width: 560\n"
                                            "    name: \"Deep Work\"; live: false; showExtend: true\n"
                                            "    startTime: startAt; endTime: endAt; now: nowAt }\n"
                                            "  property date startAt\n  property date endAt\n  property date nowAt }"),
                             {{QStringLiteral("startAt"), start},
                              {QStringLiteral("endAt"), now.addSecs(left)},
                              {QStringLiteral("nowAt"), now}},
                             800,
                             {},
                             [name, text, size](QQuickItem *root, const QImage &image) {
                                 QQuickItem *label = findItem(root, QStringLiteral("heroCard.timeLeft"));
                                 // Testing the pointer first turns a missing label into a failed
                                 // check with a message, instead of a crash that would end the
                                 // run.
                                 check(label && label->property("text").toString() == text,
                                       name + QStringLiteral(": time left ") + text);
                                 check(label && label->property("font").value<QFont>().pixelSize() == size,
                                       name + QStringLiteral(": text size"));
                                 QQuickItem *ring = findItem(root, QStringLiteral("heroCard.ring"));
                                 check(ring && ring->width() == 90, name + QStringLiteral(": ring 90 wide"));
                                 // The 90 by 90 ring must hold more than 50 accent pixels, so a
                                 // ring that has its size but is not drawn fails.
                                 check(countColor(image, homeAreaOf(ring), homeAccent[0], homeAccent[1], homeAccent[2], 20) > 50,
                                       name + QStringLiteral(": ring in the accent"));
                             },
                             QSize(600, 170)});
    }

    // A hero card whose websites this computer could not block: the prompt cancelled, and no
    // password prompt possible (no polkit agent; no polkit service, the longest reason).
    for (const auto &[name, why] : {std::pair{QStringLiteral("home-hero-card-websites-not-blocked"),
                                              QStringLiteral("Websites are not blocked: the administrator password was "
                                                             "not entered.")},
                                    std::pair{QStringLiteral("home-hero-card-websites-not-blocked-no-prompt"),
                                              QStringLiteral("Websites are not blocked: no password prompt can be shown "
                                                             "here, as no polkit authentication agent is running: "
                                                             "install and start one (such as lxpolkit or mate-polkit), "
                                                             "then try again.")},
                                    std::pair{QStringLiteral("home-hero-card-websites-not-blocked-no-polkit-service"),
                                              QStringLiteral("Websites are not blocked: no password prompt can be shown "
                                                             "here, as the polkit service is not running on this "
                                                             "computer (there is no system bus or polkitd): install "
                                                             "polkitd and start it, then try again.")}}) {
        // A one-hour session seen at its middle, the same for all three reasons, so the shots
        // differ only in the length of the warning.
        const QDateTime start(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc());
        // The same `why` goes into the card and into the expected texts, so the reason has to
        // arrive unaltered. The window is 230 high, against 170 for the plain cards, to leave room
        // for the extra lines.
        render(context,
               Shot{name,
                    QStringLiteral("Rectangle { color: Theme.background\n"
                                   "  MacActiveSessionHeroCard { objectName: \"card\"; x: 20; y: 20; width: 560\n"
                                   "    name: \"Deep Work\"; live: false; showExtend: true; websitesNotBlocked: why\n"
                                   "    startTime: startAt; endTime: endAt; now: nowAt }\n"
                                   "  property string why\n"
                                   "  property date startAt\n  property date endAt\n  property date nowAt }"),
                    {{QStringLiteral("why"), why},
                     {QStringLiteral("startAt"), start},
                     {QStringLiteral("endAt"), start.addSecs(3600)},
                     {QStringLiteral("nowAt"), start.addSecs(1800)}},
                    800,
                    {},
                    both(texts(QStringLiteral("hero card not blocked"), {{why, 1}}),
                         [](QQuickItem *root, const QImage &image) {
                             QQuickItem *row = findItem(root, QStringLiteral("heroCard.websitesNotBlocked"));
                             check(row && row->isVisible(), QStringLiteral("hero card: the warning shows"));
                             // The tolerance is 60 here, wider than the 20 used for the ring,
                             // because thin letters are mostly blended edge pixels and few of them
                             // reach the full orange.
                             check(row && countColor(image, homeAreaOf(row), 255, 159, 10, 60) > 30,
                                   QStringLiteral("hero card: the warning in orange"));
                             QQuickItem *card = findItem(root, QStringLiteral("card"));
                             // Compares the right and bottom edges in scene coordinates, since the
                             // row and the card have different parents. The longest reason is the
                             // real test: it has to wrap within the 560 wide card, and the card
                             // has to grow with it.
                             check(row && card && homeAreaOf(row).right() <= homeAreaOf(card).right() &&
                                       homeAreaOf(row).bottom() <= homeAreaOf(card).bottom(),
                                   QStringLiteral("hero card: the warning inside the card"));
                         }),
                    QSize(600, 230)});
    }

    // An active and an inactive preset tile.
    render(context,
           Shot{QStringLiteral("home-preset-tiles"),
                QStringLiteral("Rectangle { color: Theme.background\n"
                               "  Row { x: 20; y: 20; spacing: 16\n"
                               "    MacPresetTile { objectName: \"active\"; title: \"Deep Work\"; subtitle: \"Running\"\n"
                               "      systemImage: \"briefcase.fill\"; isActive: true }\n"
                               "    MacPresetTile { objectName: \"idle\"; title: \"Reading\"; subtitle: \"45 Minutes\"\n"
                               "      systemImage: \"book.fill\"; isIOSOnly: true; hasLongPress: true } } }"),
                {},
                1000,
                {},
                [](QQuickItem *root, const QImage &image) {
                    QQuickItem *active = findItem(root, QStringLiteral("active"));
                    QQuickItem *idle = findItem(root, QStringLiteral("idle"));
                    // Both widths are checked, although the titles and subtitles differ, so a tile
                    // that sizes itself to its text fails.
                    check(active && idle && active->width() == 112 && idle->width() == 112,
                          QStringLiteral("tiles: 112 wide"));
                    // The large count tells a filled background from an accent used only in an
                    // icon or an outline.
                    check(countColor(image, homeAreaOf(active), homeAccent[0], homeAccent[1], homeAccent[2], 12) > 2000,
                          QStringLiteral("tiles: the active tile filled with the accent"));
                    // The idle tile may hold some accent pixels, up to 399, so this is a ceiling
                    // and not a demand for none. It lies far below the 2000 that the active tile
                    // must exceed.
                    check(countColor(image, homeAreaOf(idle), homeAccent[0], homeAccent[1], homeAccent[2], 12) < 400,
                          QStringLiteral("tiles: the idle tile not filled"));
                },
                QSize(300, 190)});

    // Both duration sheets.
    for (const bool extend : {false, true}) {
        const QString name = extend ? QStringLiteral("home-extend-duration-sheet") : QStringLiteral("home-duration-sheet");
        // Expected twice in the sheet, unlike the other texts, so losing either place where the
        // words appear fails the shot.
        const QString title = extend ? QStringLiteral("Extend Session") : QStringLiteral("Start Dorving");
        render(context,
               Shot{name,
                    extend ? QStringLiteral("MacExtendDurationPickerView { }") : QStringLiteral("MacDurationPickerView { }"),
                    {},
                    1000,
                    {},
                    both(texts(name, {{title, 2},
                                      {extend ? QStringLiteral("How much time do you want to add?")
                                              : QStringLiteral("How long do you want to dorv?"),
                                       1},
                                      {QStringLiteral("Hours"), 1},
                                      {QStringLiteral("Minutes"), 1},
                                      {QStringLiteral("2 hours"), 1},
                                      {QStringLiteral("Cancel"), 1}}),
                         [name](QQuickItem *root, const QImage &image) {
                             // The root must have exactly the size the shot asks for. The pixel
                             // sampled next, 4 from the left and 5 from the bottom, relies on that
                             // size.
                             check(root->width() == 400 && root->height() == 400, name + QStringLiteral(": 400 by 400"));
                             check(nearColor(image.pixel(4, 395), 12, 10, 8), name + QStringLiteral(": page colour"));
                             QQuickItem *confirm = findItem(root, QStringLiteral("durationSheet.confirm"));
                             // The sheet is opened without any input, so an enabled button means
                             // that it starts with a duration that can be confirmed.
                             check(confirm && confirm->width() >= 150 && confirm->isEnabled(),
                                   name + QStringLiteral(": confirm button"));
                             // Asks for the colour as well as the enabled state, so a button that
                             // works but is drawn without its accent fill still fails.
                             check(countColor(image, homeAreaOf(confirm), homeAccent[0], homeAccent[1], homeAccent[2], 12) > 500,
                                   name + QStringLiteral(": confirm in the accent"));
                         }),
                    QSize(400, 400)});
    }

    // A segmented picker and chips.
    render(context,
           Shot{QStringLiteral("home-form-controls"),
                QStringLiteral("Rectangle { color: Theme.background\n"
                               "  Column { x: 20; y: 20; width: 360; spacing: 16\n"
                               "    SegmentedButtonPicker { objectName: \"picker\"; width: parent.width; selection: \"Time\"\n"
                               "      options: [{ value: \"Manual\", label: \"Manual\" }, { value: \"Time\", label: \"Time\" },\n"
                               "                { value: \"Scrolling\", label: \"Scrolling\" }, { value: \"Limit\", label: \"Limit\" }] }\n"
                               "    Row { spacing: 8\n"
                               "      QuickDurationChip { text: \"15 min\" }\n"
                               "      QuickDurationChip { text: \"1 hour\" }\n"
                               "      QuickDurationChip { text: \"news.example\"; enabled: false } } } }"),
                {},
                800,
                {},
                both(texts(QStringLiteral("form controls"),
                           {{QStringLiteral("Scrolling"), 1}, {QStringLiteral("15 min"), 1}, {QStringLiteral("1 hour"), 1}}),
                     [](QQuickItem *root, const QImage &image) {
                         // The height is fixed at 28, while the width follows the column, here
                         // 360.
                         QQuickItem *picker = findItem(root, QStringLiteral("picker"));
                         check(picker && picker->height() == 28, QStringLiteral("form controls: picker 28 high"));
                         // Segments are numbered from 0 in the order of the options: Manual is 0,
                         // Time is 1, Scrolling 2 and Limit 3. The selection "Time" must therefore
                         // colour `segment.1`.
                         QQuickItem *time = findItem(root, QStringLiteral("segment.1"));
                         QQuickItem *manual = findItem(root, QStringLiteral("segment.0"));
                         check(countColor(image, homeAreaOf(time), homeAccent[0], homeAccent[1], homeAccent[2], 12) > 300,
                               QStringLiteral("form controls: the selected segment in the accent"));
                         // Demands no accent pixel at all, so a highlight that spills into the
                         // neighbouring segment is noticed too.
                         check(countColor(image, homeAreaOf(manual), homeAccent[0], homeAccent[1], homeAccent[2], 12) == 0,
                               QStringLiteral("form controls: the others clear"));
                     }),
                QSize(400, 140)});
}

// The duration sheet's Hours and Minutes boxes: dark fields in the theme, light text.
DORV_SCREENSHOT_SET(durationBoxes)
{
    render(context,
           Shot{QStringLiteral("home-duration-boxes"),
                QStringLiteral("MacDurationPickerView { }"),
                {},
                800,
                {},
                [](QQuickItem *root, const QImage &image) {
                    for (const char *box : {"durationSheet.hours", "durationSheet.minutes"}) {
                        // Clipping to the image keeps every coordinate read below inside it. A box
                        // that was not found gives an empty area, the loops then do nothing, and
                        // the check below fails on the emptiness.
                        const QRect area = homeAreaOf(findItem(root, QString::fromLatin1(box))).intersected(image.rect());
                        int light = 0;
                        // The bounds are inclusive because QRect's bottom and right are the last
                        // row and column inside the rectangle, not one past them.
                        for (int y = area.top(); y <= area.bottom(); ++y)
                            for (int x = area.left(); x <= area.right(); ++x)
                                light += qGray(image.pixel(x, y)) > 150 ? 1 : 0;
                        // Fewer than a quarter of the pixels may be light, which leaves room for
                        // the digits but not for a light field. In a box of 100 by 30, which is
                        // 3000 pixels, 749 light ones pass (2996 is below 3000) and 750 fail. The
                        // multiplication avoids rounding from a division.
                        check(!area.isEmpty() && light * 4 < area.width() * area.height(),
                              QStringLiteral("duration boxes: %1 dark (%2 of %3 pixels light)")
                                  .arg(QString::fromLatin1(box))
                                  .arg(light)
                                  .arg(area.width() * area.height()));
                    }
                },
                QSize(400, 400)});
}

// Every sheet of Home (and the form's two pickers and its alert) in a window 400 wide: each can
// be scrolled to its every control with the wheel, or fits; the form fits, with Cancel, the
// start time and every trigger in sight.
DORV_SCREENSHOT_SET(homeSheetsAtFourHundred)
{
    // Set again here so that this set does not depend on the home set having run before it.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // One row of the table below: the shot's name, how to bring up its sheet, and checks of its
    // own, which may be empty. `open` receives both ids in every case, and a row that needs
    // neither leaves them unnamed.
    struct Opening {
        const char *name;
        std::function<void(MacHomeViewModel &, const QString &schedule, const QString &running)> open;
        Checks checks;
    };
    // Searches from the window's content item, because the form is shown over the view and need
    // not be a descendant of its root.
    const auto formInSight = [](QQuickItem *root, const QImage &) {
        QQuickItem *scene = root->window()->contentItem();
        for (const char *name : {"macAddSession.cancelButton", "macAddSession.startTime", "macAddSession.triggerPicker",
                                 "macAddSession.saveButton"}) {
            QQuickItem *item = findItem(scene, QString::fromLatin1(name));
            const QRectF box = item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
            // Each control must keep 24 from both sides: in a window 400 wide it has to lie
            // between 24 and 376. Being visible is not enough, since an item pushed past the edge
            // still counts as visible. Only the horizontal position is tested here.
            check(item && item->isVisible() && box.left() >= 24 && box.right() <= scene->width() - 24,
                  QStringLiteral("home-new-schedule-400: ") + QLatin1String(name) + QStringLiteral(" in sight"));
        }
        // The segment is looked up inside the trigger picker, as segment names are only numbers
        // and another picker may use the same ones. The last trigger is tested separately because
        // it is the first to leave the window when the row is too wide.
        QQuickItem *limit =
            findItem(findItem(scene, QStringLiteral("macAddSession.triggerPicker")), QStringLiteral("segment.3"));
        // Only the right edge matters, so the mapped rectangle is given a height of 1.
        check(limit && limit->mapRectToScene(QRectF(0, 0, limit->width(), 1)).right() <= scene->width() - 24,
              QStringLiteral("home-new-schedule-400: the Limit trigger in sight"));
    };
    // The sheets are opened through the view model's own calls, so the table does not depend on
    // button positions. Holding and tapping the quick tile lead to different sheets, the duration
    // and the apps one, and so have separate rows.
    const Opening openings[] = {
        {"home-duration-sheet", [](MacHomeViewModel &m, const QString &, const QString &) { m.quickDorvHold(); }, {}},
        {"home-extend-sheet",
         [](MacHomeViewModel &m, const QString &, const QString &running) { m.requestExtension(running); },
         {}},
        {"home-new-schedule", [](MacHomeViewModel &m, const QString &, const QString &) { m.addSchedule(); },
         formInSight},
        {"home-edit-schedule",
         [](MacHomeViewModel &m, const QString &schedule, const QString &) {
             m.scheduleAction(schedule, QStringLiteral("edit"));
         },
         {}},
        {"home-schedule-app-picker",
         [](MacHomeViewModel &m, const QString &, const QString &) {
             // The form has to be open first: the picker is a state of the form's model, and it
             // appears on top of the form.
             m.addSchedule();
             m.newScheduleFormModel()->setShowingAppPicker(true);
         },
         {}},
        {"home-schedule-website-picker",
         [](MacHomeViewModel &m, const QString &, const QString &) {
             // Same order as for the app picker: open the form, then its website picker.
             m.addSchedule();
             m.newScheduleFormModel()->setShowingWebsitePicker(true);
         },
         {}},
        {"home-schedule-delete-alert",
         [](MacHomeViewModel &m, const QString &schedule, const QString &) {
             // The alert belongs to the form for an existing schedule, so that form is opened with
             // the saved id. Setting the flag only shows the question; nothing is deleted.
             m.scheduleAction(schedule, QStringLiteral("edit"));
             m.editScheduleFormModel()->setShowDeleteConfirmation(true);
         },
         {}},
        {"home-add-apps-sheet", [](MacHomeViewModel &m, const QString &, const QString &) { m.quickDorvTap(); }, {}},
        {"home-detail-sheet",
         [](MacHomeViewModel &m, const QString &, const QString &running) { m.openSessionDetail(running); },
         {}},
    };
    // Every sheet gets its own rig and model, so one left open cannot cover the next.
    for (const Opening &opening : openings) {
        HomeRig rig;
        ScheduledSession evening = fixtureSchedule(QStringLiteral("Evening wind-down"), TriggerType::time, 21);
        evening.repeatOption = RepeatOption::daily;
        rig.store.saveSession(evening, false);
        MacDorvingSession session;
        session.id = QUuid::createUuid();
        // The session began 5 minutes before the rig's current time and lasts 1800 seconds, so 25
        // minutes are left and it counts as running in the detail and extension sheets.
        session.startTime = rig.clock.now().addSecs(-300);
        session.duration = 1800;
        // The running session is entered in three places under one id: its record, the list of
        // active sessions and its name. Keep them in step when changing the fixture. The end time
        // in the active list is the start plus the same 1800 seconds as the duration.
        rig.sources.currentSessions.insert(session.id, session);
        rig.sources.activeSessions.append({session.id, QStringLiteral("Focus"), session.startTime.addSecs(1800)});
        rig.sources.sessionNames.insert(session.id, QStringLiteral("Focus"));
        MacHomeViewModel model(rig.services());
        const QString schedule = evening.id.toString(QUuid::WithoutBraces);
        const QString running = session.id.toString(QUuid::WithoutBraces);
        // The callback captures by reference, which works because the rig, the model and both ids
        // live until the end of this loop pass, after the call has returned.
        renderSheetAtFourHundred(context, Shot{QString::fromLatin1(opening.name),
                                               QStringLiteral("MacHomeView { liveCards: false }"),
                                               {{QStringLiteral("model"), QVariant::fromValue(&model)}},
                                               1500,
                                               [&](QQuickItem *) {
                                                   // Loads the schedule and the running session first,
                                                   // so that the ids handed to `open` can be found.
                                                   rig.settle();
                                                   opening.open(model, schedule, running);
                                                   // Settles again so that work started by opening the
                                                   // sheet is finished before it is measured.
                                                   rig.settle();
                                               },
                                               opening.checks});
    }
}
