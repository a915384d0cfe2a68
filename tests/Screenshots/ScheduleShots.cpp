// The schedule form in its trigger and repeat states, and the home screen with its header,
// presets, running cards and the delete alert, on a simulated store and a fixed clock.

#include "Screenshots/ScreenshotSupport.h"
#include "Views/Home/HomeRig.h"
#include "Views/Schedule/MacAddScheduleViewModel.h"

#include <QLocale>
#include <algorithm>
#include <QQuickItem>
#include <QQuickWindow>

using namespace screenshots;

namespace {

// Puts the schedule form and the home screen into chosen states through their view models, renders
// them and checks texts, positions and colours. For the form, FormFixture builds the model on a
// fixed clock, a block sets its state, and formShot() renders it, adding its own checks for size
// and background. For the home screen, a block seeds a HomeRig and then builds MacHomeViewModel
// from it. Sheets and alerts are opened in the hook given to render(), which acts on the live view
// before the checks look at it.
constexpr int scheduleAccent[] = {239, 108, 59};
// Green and blue are 10 lower than in the pickers' red, (255, 69, 58), so the two constants are
// not interchangeable in exact comparisons.
constexpr int scheduleRed[] = {255, 59, 48};

QRect scheduleAreaOf(QQuickItem *item)
{
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect() : QRect();
}

// contentItem() is the root of what the window shows, so a search from here also reaches alerts
// and sheets placed beside the view. An item that is in no window is searched from itself.
QQuickItem *sceneOf(QQuickItem *root) { return root->window() ? root->window()->contentItem() : root; }

// clock and stored are declared before model, so they are destroyed after it. The model's callback
// holds this, so the fixture must stay where it is once open() has run.
struct FormFixture {
    SimulatedClock clock{QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc())};
    QList<ScheduledSession> stored;
    std::unique_ptr<MacAddScheduleViewModel> model;

    // Without a session the form creates a new one; with a session it edits that one, which shows
    // in the texts as Add Session against Edit Session. A second call replaces the model, and the
    // reference from the first call is then dangling.
    MacAddScheduleViewModel &open(std::optional<ScheduledSession> session = std::nullopt)
    {
        MacAddScheduleViewModel::Actions actions;
        actions.onDismiss = [] {};
        actions.onSave = [](const ScheduledSession &) {};
        actions.onDelete = [] {};
        model = std::make_unique<MacAddScheduleViewModel>(
            clock, [this] { return stored; }, std::move(session), std::move(actions));
        return *model;
    }
};

// Scrolls the form's body down by `scroll` points (to its end when negative).
void formShot(Context &context, const QString &name, MacAddScheduleViewModel &form, Checks checks, int scroll = 0)
{
    render(context, Shot{name,
                         QStringLiteral("MacAddScheduleView { }"),
                         {{QStringLiteral("form"), QVariant::fromValue(&form)}},
                         800,
                         [scroll](QQuickItem *root) {
                             // The named item is a wrapper; what scrolls is its contentItem, which
                             // has contentY and contentHeight. When it is missing, the form is
                             // left unscrolled and the checks have to notice.
                             QQuickItem *view = findItem(root, QStringLiteral("macAddSession.scroll"));
                             auto *flickable = view ? view->property("contentItem").value<QQuickItem *>() : nullptr;
                             if (!flickable || scroll == 0)
                                 return;
                             // The furthest position is the content's height less the visible
                             // height. With 900 of content in a view of 600 that is 300: a scroll
                             // of 220 stays 220, 400 is cut to 300, and -1 goes to 300.
                             const double end = flickable->property("contentHeight").toDouble() - flickable->height();
                             flickable->setProperty("contentY", scroll < 0 ? end : std::min<double>(scroll, end));
                         },
                         both(
                             [name](QQuickItem *root, const QImage &image) {
                                 check(root->width() == 600 && root->height() == 700, name + QStringLiteral(": 600 by 700"));
                                 // Either of the two sample points is enough, since a field or a
                                 // button may lie over one of them, depending on the form's state
                                 // and how far it is scrolled.
                                 check(nearColor(image.pixel(300, 400), 12, 10, 8, 8) ||
                                           nearColor(image.pixel(5, 690), 12, 10, 8, 8),
                                       name + QStringLiteral(": window background"));
                             },
                             checks),
                         QSize(600, 700)});
}

} // namespace

DORV_SCREENSHOT_SET(schedule)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    {
        FormFixture f;
        auto &form = f.open();
        // A count of 0 asks that the text is absent. A new form must offer no delete button, and
        // without a repeat option it shows neither weekdays nor a start date.
        formShot(context, QStringLiteral("schedule-form-new-time"), form,
                 texts(QStringLiteral("new form"), {{QStringLiteral("Add Session"), 1},
                                                    {QStringLiteral("Start Time"), 1},
                                                    {QStringLiteral("Time-based"), 1},
                                                    {QStringLiteral("Create Session"), 1},
                                                    {QStringLiteral("Delete Session"), 0},
                                                    {QStringLiteral("Select Days"), 0},
                                                    {QStringLiteral("Start Date"), 0},
                                                    {QStringLiteral("Days"), 1},
                                                    {QStringLiteral("0 Apps"), 1}}));
    }
    {
        FormFixture f;
        auto &form = f.open();
        form.setName(QStringLiteral("Weekend"));
        form.setRepeatOption(RepeatOption::weekly);
        // Days count from 0 for Sunday to 6 for Saturday. These two lie at opposite ends of the
        // range, so buttons that are off by one would show up in the check of the seven days.
        form.toggleDay(0);
        form.toggleDay(6);
        // The weekly repeat limits the length: the hint says 1435 minutes, five short of the 1440
        // in a day, and the unit Days is gone. Scrolling by 220 brings the weekday buttons into
        // the picture, which the colour counts need.
        formShot(context, QStringLiteral("schedule-form-weekly"), form,
                 both(texts(QStringLiteral("weekly"), {{QStringLiteral("max 1435 minutes"), 1},
                                                       {QStringLiteral("Select Days"), 1},
                                                       {QStringLiteral("Start Date"), 1},
                                                       {QStringLiteral("End Date"), 1},
                                                       {QStringLiteral("Days"), 0}}),
                      [](QQuickItem *root, const QImage &image) {
                          for (int day = 0; day < 7; ++day) {
                              const QRect area = scheduleAreaOf(findItem(root, QStringLiteral("macAddSession.day.%1").arg(day)));
                              // More than 400 accent pixels means a filled button. The result is
                              // compared for equality, so a day that is filled but should be empty
                              // fails as well as the reverse.
                              const bool filled = countColor(image, area, scheduleAccent[0], scheduleAccent[1], scheduleAccent[2], 16) > 400;
                              check(filled == (day == 0 || day == 6),
                                    QStringLiteral("weekly: day %1 %2").arg(day).arg(filled ? "filled" : "empty"));
                          }
                          QQuickItem *hint = findItem(root, QStringLiteral("macAddSession.maxDuration"));
                          // Rules out the warning red without naming the colour it expects; a
                          // change of the secondary colour does not break it.
                          check(hint && hint->property("color").value<QColor>() != QColor(scheduleRed[0], scheduleRed[1], scheduleRed[2]),
                                QStringLiteral("weekly: the hint in the secondary colour"));
                      }),
                 220);
    }
    {
        FormFixture f;
        auto &form = f.open();
        form.setName(QStringLiteral("Short"));
        // Below the minimum of 30 that the message names, which is what brings the message up.
        form.setDurationValue(10);
        formShot(context, QStringLiteral("schedule-form-minimum"), form,
                 both(texts(QStringLiteral("minimum"), {{QStringLiteral("Minimum duration is 30 minutes"), 1}}),
                      [](QQuickItem *root, const QImage &image) {
                          const QRect area = scheduleAreaOf(findItem(root, QStringLiteral("macAddSession.minimumMessage")));
                          check(countColor(image, area, scheduleRed[0], scheduleRed[1], scheduleRed[2], 60) > 20,
                                QStringLiteral("minimum: the message in red"));
                      }));
    }
    {
        FormFixture f;
        auto &form = f.open();
        form.setName(QStringLiteral("Social"));
        form.setTriggerType(TriggerType::limit);
        // The 45 has to come back in the explanation, which says after 45 minutes, so that
        // sentence must follow the model. Duration is expected to be absent, as the block lasts
        // until midnight.
        form.setUsageLimitValue(45);
        form.setSelectedWebsites({QStringLiteral("social.example"), QStringLiteral("video.example")});
        formShot(context, QStringLiteral("schedule-form-limit"), form,
                 texts(QStringLiteral("limit"),
                       {{QStringLiteral("Usage Limit (minutes)"), 1},
                        {QStringLiteral(
                             "Monitors usage of the selected apps and websites on this computer. After 45 minutes "
                             "of usage, the dorv activates and lasts until midnight."),
                         1},
                        {QStringLiteral("Duration"), 0},
                        {QStringLiteral("2 Websites"), 1},
                        {QStringLiteral("Websites: social.example, video.example"), 1}}),
                 -1);
    }
    {
        FormFixture f;
        auto &form = f.open();
        form.setName(QStringLiteral("Doomscroll"));
        form.setTriggerType(TriggerType::scrolling);
        // The two notes are taken from the model's constants, so a change of wording needs no
        // change here. 0 Apps must be absent: this trigger shows no app count, unlike the new
        // time-based form.
        formShot(context, QStringLiteral("schedule-form-scrolling"), form,
                 texts(QStringLiteral("scrolling"), {{MacAddScheduleViewModel::scrollingNote, 1},
                                                     {MacAddScheduleViewModel::scrollingContentNote, 1},
                                                     {QStringLiteral("Limit Duration"), 1},
                                                     {QStringLiteral("0 Apps"), 0}}),
                 -1);
    }
    {
        FormFixture f;
        ScheduledSession s;
        s.id = QUuid::createUuid();
        s.name = QStringLiteral("Work");
        s.startTime = f.clock.now();
        s.startTrigger = TriggerType::manual;
        s.durationValue = 2;
        s.durationUnit = DurationUnit::hours;
        s.macDorvedApps = QStringList{QStringLiteral("com.example.chat")};
        // The token lists are Base64 over a JSON array, and the form shows their length: [1,2,3]
        // gives 3 apps and [1] gives 1 category.
        s.appTokensBase64 = QString::fromLatin1(QByteArray("[1,2,3]").toBase64());
        s.categoryTokensBase64 = QString::fromLatin1(QByteArray("[1]").toBase64());
        auto &form = f.open(s);
        formShot(context, QStringLiteral("schedule-form-edit-phone"), form,
                 both(texts(QStringLiteral("edit"), {{QStringLiteral("Edit Session"), 1},
                                                     {QStringLiteral("This computer"), 1},
                                                     {QStringLiteral("iPhone"), 1},
                                                     {QStringLiteral("1 category"), 1},
                                                     {QStringLiteral("3 apps"), 1},
                                                     {QStringLiteral("Delete Session"), 1},
                                                     {QStringLiteral("Save Changes"), 1}}),
                      [](QQuickItem *root, const QImage &) {
                          check(findItem(root, QStringLiteral("macSchedule.deleteButton.Work")) != nullptr,
                                QStringLiteral("edit: the delete button's identifier"));
                      }),
                 -1);
    }

    // The whole home screen: greeting, the running quick session beside a schedule tile, a Mac
    // and a phone card.
    {
        HomeRig rig;
        rig.sources.userName = QStringLiteral("Ana Lopez");
        ScheduledSession reading = homeSchedule(QStringLiteral("Reading"), TriggerType::manual);
        reading.durationValue = 45;
        rig.store.saveSession(reading, false);
        // One id links the three entries that follow: the running session, its line in the active
        // list and its name. A different id in one of them would describe another session.
        const QUuid quickId = QUuid::createUuid();
        MacDorvingSession quick;
        quick.id = quickId;
        // Started 600 seconds ago with a length of 1800, so 20 minutes are left on the rig's
        // clock. The end in activeSessions is the same start plus 1800 and has to change along
        // with the duration.
        quick.startTime = rig.clock.now().addSecs(-600);
        quick.duration = 1800;
        rig.sources.currentSessions.insert(quickId, quick);
        rig.sources.activeSessions.append({quickId, QStringLiteral("Mac Quick dorv"), quick.startTime.addSecs(1800)});
        rig.sources.sessionNames.insert(quickId, QStringLiteral("Mac Quick dorv"));
        DorvingSession phone = crossDeviceSession(QStringLiteral("Phone focus"), rig.clock.now().addSecs(-300), 3600);
        phone.categoryTokensBase64 = QString::fromLatin1(QByteArray("[1]").toBase64());
        rig.store.setActiveSessions({phone});
        MacHomeViewModel model(rig.services());
        render(context,
               Shot{QStringLiteral("schedule-home-screen"),
                    QStringLiteral("MacHomeView { liveCards: false }"),
                    {{QStringLiteral("model"), QVariant::fromValue(&model)}},
                    1500,
                    [&rig](QQuickItem *) { rig.settle(); },
                    both(texts(QStringLiteral("home screen"), {{QStringLiteral("Good morning, Ana"), 1},
                                                               {QStringLiteral("Presets"), 1},
                                                               {QStringLiteral("New"), 1},
                                                               {QStringLiteral("Quick dorv"), 1},
                                                               {QStringLiteral("Running"), 1},
                                                               {QStringLiteral("Reading"), 1},
                                                               {QStringLiteral("Mac Quick dorv"), 1},
                                                               {QStringLiteral("Phone focus"), 1},
                                                               {QStringLiteral("+"), 2},
                                                               {QStringLiteral("Stop"), 0}}),
                         [](QQuickItem *root, const QImage &image) {
                             QQuickItem *quickTile = findItem(root, QStringLiteral("macQuickAction.dorvnow"));
                             QQuickItem *readingTile = findItem(root, QStringLiteral("macHome.tile.Reading"));
                             // Compares scene positions, because x() counts from the parent and
                             // the tiles may have different ones.
                             check(quickTile && readingTile && readingTile->mapToScene({0, 0}).x() >
                                                                   quickTile->mapToScene({0, 0}).x(),
                                   QStringLiteral("home screen: the schedule tile beside the quick tile"));
                             // A filled tile has far more accent than an icon or a border: over
                             // 2000 pixels for the running tile, under 400 for the idle one. The
                             // gap between the limits leaves room for accent details in the idle
                             // tile.
                             check(countColor(image, scheduleAreaOf(quickTile), scheduleAccent[0], scheduleAccent[1], scheduleAccent[2], 12) > 2000,
                                   QStringLiteral("home screen: the running quick tile in the accent"));
                             check(countColor(image, scheduleAreaOf(readingTile), scheduleAccent[0], scheduleAccent[1], scheduleAccent[2], 12) < 400,
                                   QStringLiteral("home screen: the idle tile not filled"));
                             QQuickItem *phoneCard = findItem(root, QStringLiteral("macHome.card.Phone focus"));
                             check(phoneCard && phoneCard->property("badgeIcon").toString() == QStringLiteral("iphone"),
                                   QStringLiteral("home screen: the phone card's badge"));
                             QQuickItem *macCard = findItem(root, QStringLiteral("macHome.card.Mac Quick dorv"));
                             // y() counts from the parent, so this comparison holds while both
                             // cards sit in the same parent item.
                             check(macCard && phoneCard && macCard->y() < phoneCard->y(),
                                   QStringLiteral("home screen: the Mac card first"));
                         }),
                    QSize(760, 900)});
    }

    // The delete alert over the home screen.
    {
        HomeRig rig;
        ScheduledSession work = homeSchedule(QStringLiteral("Work"), TriggerType::manual);
        rig.store.saveSession(work, false);
        MacHomeViewModel model(rig.services());
        render(context,
               Shot{QStringLiteral("schedule-home-delete-alert"),
                    QStringLiteral("MacHomeView { liveCards: false }"),
                    {{QStringLiteral("model"), QVariant::fromValue(&model)}},
                    1200,
                    [&rig, &model, work](QQuickItem *) {
                        // Settles first, so that the stored schedule has reached the model before
                        // the action names it by id. The id is passed as text without braces, and
                        // delete is expected to open the alert, which the checks then look for.
                        rig.settle();
                        model.scheduleAction(work.id.toString(QUuid::WithoutBraces), QStringLiteral("delete"));
                    },
                    [](QQuickItem *root, const QImage &) {
                        QQuickItem *scene = sceneOf(root);
                        check(countVisibleTexts(scene, QStringLiteral("Are you sure you want to delete 'Work'?")) == 1,
                              QStringLiteral("delete alert: the message"));
                        check(countVisibleTexts(scene, QStringLiteral("Delete Session")) == 1,
                              QStringLiteral("delete alert: the title"));
                    },
                    QSize(760, 600)});
    }
}

// The new-schedule sheet over home in the window's first size and in a maximised window.
DORV_SCREENSHOT_SET(scheduleSheet)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The title, Cancel and Create Session stay in the window and only the form's body scrolls;
    // a second opening after a scroll starts at the top again.
    for (const QSize size : {QSize(1000, 700), QSize(1280, 800)}) {
        const QString name = QStringLiteral("schedule-sheet-fits-%1x%2").arg(size.width()).arg(size.height());
        HomeRig rig;
        MacHomeViewModel model(rig.services());
        // Finds the part of the form that scrolls, or null when the form is not in the scene. It
        // captures nothing, so it can be copied into both callbacks below.
        const auto bodyScroller = [](QQuickItem *scene) -> QQuickItem * {
            QQuickItem *view = findItem(scene, QStringLiteral("macAddSession.scroll"));
            return view ? view->property("contentItem").value<QQuickItem *>() : nullptr;
        };
        render(context,
               Shot{name,
                    QStringLiteral("MacHomeView { liveCards: false }"),
                    {{QStringLiteral("model"), QVariant::fromValue(&model)}},
                    1200,
                    [&rig, &model, bodyScroller](QQuickItem *root) {
                        rig.settle();
                        // Opens the sheet once to move both scrollers away from 0, closes it and
                        // opens it again. Without this first round the later checks for contentY 0
                        // would pass on a sheet that had not been touched. The waits give the view
                        // time to follow the model.
                        model.addSchedule();
                        settle(200);
                        if (QQuickItem *scroller = bodyScroller(sceneOf(root)))
                            scroller->setProperty("contentY", 200);
                        if (QQuickItem *outer = findItem(sceneOf(root), QStringLiteral("sheet.scroller")))
                            outer->setProperty("contentY", 100);
                        model.newScheduleFormModel()->cancel();
                        settle(200);
                        model.addSchedule();
                        // The form model is asked for again after the sheet is reopened. The
                        // weekly repeat brings out the weekday buttons that the last check looks
                        // for.
                        model.newScheduleFormModel()->setRepeatOption(RepeatOption::weekly);
                    },
                    [name, size, bodyScroller](QQuickItem *root, const QImage &) {
                        QQuickItem *scene = sceneOf(root);
                        // The window in scene coordinates. An item must lie wholly inside it, for
                        // 1000 by 700 in columns 0 to 999 and rows 0 to 699; an item that is not
                        // found gives an empty area and fails.
                        const QRect window(QPoint(0, 0), size);
                        for (const char *item : {"macAddSession", "macAddSession.cancelButton",
                                                 "macAddSession.saveButton", "macAddSession.nameField"}) {
                            const QRect area = scheduleAreaOf(findItem(scene, QString::fromLatin1(item)));
                            check(!area.isEmpty() && window.contains(area),
                                  name + QStringLiteral(": %1 inside the window").arg(QString::fromLatin1(item)));
                        }
                        check(countVisibleTexts(scene, QStringLiteral("Add Session")) == 1,
                              name + QStringLiteral(": the title shown"));
                        QQuickItem *outer = nullptr;
                        // Climbs from the form to the nearest ancestor with this name, so the
                        // scroller tested is the one that holds this form. The loop ends on the
                        // first hit or at the top, where outer stays null and the check fails.
                        for (QQuickItem *item = findItem(scene, QStringLiteral("macAddSession")); item && !outer;
                             item = item->parentItem())
                            if (item->objectName() == QStringLiteral("sheet.scroller"))
                                outer = item;
                        // Content no taller than the view leaves the outer scroller nothing to
                        // scroll, and position 0 shows that the 100 set earlier is gone.
                        check(outer && outer->property("contentY").toDouble() == 0 &&
                                  outer->property("contentHeight").toDouble() <= outer->height(),
                              name + QStringLiteral(": the sheet itself does not scroll"));
                        QQuickItem *body = bodyScroller(scene);
                        check(body && body->property("contentY").toDouble() == 0,
                              name + QStringLiteral(": the form opens at its top"));
                        // The weekday buttons lie in the body: reachable by scrolling it, never cut by the window.
                        QQuickItem *sunday = findItem(scene, QStringLiteral("macAddSession.day.0"));
                        // Maps the button's lower edge into the scrolled content, so the result
                        // does not depend on the scroll position. A button at 700 with a height of
                        // 36 needs a contentHeight of at least 736; with less, its lower part
                        // would lie beyond the end of the scroll range.
                        check(sunday && body &&
                                  body->property("contentHeight").toDouble() >=
                                      sunday
                                          ->mapToItem(body->property("contentItem").value<QQuickItem *>(),
                                                      QPointF(0, sunday->height()))
                                          .y(),
                              name + QStringLiteral(": the weekdays inside the scrolled body"));
                    },
                    size});
    }
}
