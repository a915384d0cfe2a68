// Every sheet of the home screen opened through the real `Sheet` (and the `Loader` most of
// them use) in windows of several sizes: each opens at its own size, centred, and keeps a
// margin from the window's edges, scrolling inside when the window is smaller.

#include "Views/DorvQml.h"
#include "Views/Home/HomeRig.h"
#include "Views/Schedule/MacAddScheduleViewModel.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr int homeSheetMargin = 24;

class HomeSheetsQmlTest : public ::testing::TestWithParam<QSize> {
protected:
    void SetUp() override
    {
        registerDorvQml(m_engine);
        DorvedWebsite site;
        site.id = QUuid::createUuid();
        site.url = QStringLiteral("video.example");
        m_rig.store.addOrRemoveWebsite(site, false);
        m_schedule = homeSchedule(QStringLiteral("Deep Work"), TriggerType::time);
        m_rig.store.saveSession(m_schedule, false);
        MacDorvingSession session;
        session.id = QUuid::createUuid();
        session.startTime = m_rig.clock.now().addSecs(-300);
        session.duration = 1800;
        m_rig.sources.currentSessions.insert(session.id, session);
        m_rig.sources.activeSessions.append({session.id, QStringLiteral("Focus"), session.startTime.addSecs(1800)});
        m_rig.sources.sessionNames.insert(session.id, QStringLiteral("Focus"));
        m_running = session.id;

        m_model = m_rig.makeModel();
        QQmlComponent component(&m_engine, dorvQmlUrl(QStringLiteral("MacHomeView.qml")));
        m_root.reset(component.createWithInitialProperties(
            {{QStringLiteral("model"), QVariant::fromValue(m_model.get())}, {QStringLiteral("liveCards"), false}}));
        ASSERT_TRUE(m_root) << component.errorString().toStdString();
        auto *home = qobject_cast<QQuickItem *>(m_root.get());
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(GetParam());
        home->setParentItem(m_window->contentItem());
        home->setSize(GetParam());
        m_window->show();
        m_rig.settle();
        QCoreApplication::processEvents();
    }

    void TearDown() override
    {
        if (m_window)
            m_window->hide();
        m_root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_model.reset();
        m_rig.settle();
    }

    QObject *sheetNamed(const QString &name) { return m_root->findChild<QObject *>(name); }

    // The view the sheet shows: its child, or what its Loader made.
    static QQuickItem *shownView(QObject *sheet)
    {
        auto *shown = sheet->property("shownItem").value<QQuickItem *>();
        if (shown && shown->metaObject()->indexOfProperty("sourceComponent") >= 0)
            return shown->property("item").value<QQuickItem *>();
        return shown;
    }

    // The sheet is open, shows its view at its natural size, centred in the window, and keeps
    // the margin; what does not fit scrolls inside it.
    void expectPlaced(QObject *sheet, QSizeF natural)
    {
        ASSERT_TRUE(sheet);
        QCoreApplication::processEvents();
        EXPECT_TRUE(sheet->property("opened").toBool() || sheet->property("visible").toBool());
        QQuickItem *view = shownView(sheet);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->size(), natural);

        const QSizeF window = m_window->size();
        const QSizeF room(window.width() - 2 * homeSheetMargin, window.height() - 2 * homeSheetMargin);
        const QRectF placed(sheet->property("x").toReal(), sheet->property("y").toReal(),
                            sheet->property("width").toReal(), sheet->property("height").toReal());
        EXPECT_EQ(placed.size(), QSizeF(std::min(natural.width(), room.width()), std::min(natural.height(), room.height())));
        // Tiled narrower than the main window's minimum, no sheet scrolls sideways.
        if (window.width() < 900) {
            EXPECT_LE(natural.width(), room.width());
        }
        EXPECT_NEAR(placed.center().x(), window.width() / 2, 1);
        EXPECT_NEAR(placed.center().y(), window.height() / 2, 1);
        EXPECT_GE(placed.left(), homeSheetMargin - 0.5);
        EXPECT_GE(placed.top(), homeSheetMargin - 0.5);

        // The view's top-left corner is where the sheet shows it.
        const QPointF corner = view->mapToScene(QPointF(0, 0));
        EXPECT_NEAR(corner.x(), placed.left(), 1);
        EXPECT_NEAR(corner.y(), placed.top(), 1);
        auto *scroller = sheet->findChild<QQuickItem *>(QStringLiteral("sheet.scroller"));
        ASSERT_TRUE(scroller);
        EXPECT_EQ(scroller->property("contentHeight").toReal(), natural.height());
    }

    HomeRig m_rig;
    ScheduledSession m_schedule;
    QUuid m_running;
    std::unique_ptr<MacHomeViewModel> m_model;
    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_root;
    std::unique_ptr<QQuickWindow> m_window;
};

TEST_P(HomeSheetsQmlTest, EverySheetOpensAtItsSizeCentredWithinTheWindow)
{
    struct Step {
        const char *name;
        const char *sheet;
        QSizeF natural;
        std::function<void()> open;
        std::function<void()> close;
        // A view that takes the window's room down to this size: the schedule form scrolls its
        // own body between its fixed title and buttons, and with the apps-and-websites sheet it
        // narrows in a narrow window. Empty: the view keeps its natural size.
        QSizeF least = {};
    };
    const QString runningId = m_running.toString(QUuid::WithoutBraces);
    const QString scheduleId = m_schedule.id.toString(QUuid::WithoutBraces);
    const Step steps[] = {
        {"Start Dorving", "macHome.durationSheet", {400, 400}, [&] { m_model->quickDorvHold(); },
         [&] { m_model->cancelDurationPicker(); }},
        {"Extend Session", "macHome.extendSheet", {400, 400}, [&] { m_model->requestExtension(runningId); },
         [&] { m_model->cancelExtension(); }},
        {"new schedule", "macHome.newScheduleSheet", {600, 700}, [&] { m_model->addSchedule(); },
         [&] { m_model->newScheduleFormModel()->cancel(); }, {352, 360}},
        {"edit schedule", "macHome.editScheduleSheet", {600, 700}, [&] { m_model->scheduleAction(scheduleId, QStringLiteral("edit")); },
         [&] { m_model->editScheduleFormModel()->cancel(); }, {352, 360}},
        {"add apps", "macHome.addAppsSheet", {900, 600}, [&] { m_model->quickDorvTap(); },
         [&] { m_model->closeAddAppsSheet(); }, {540, 600}},
        {"running session", "macHome.detailSheet", {520, 660}, [&] { m_model->openSessionDetail(runningId); },
         [&] { m_model->closeSessionDetail(); }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.open();
        m_rig.settle();
        QSizeF natural = step.natural;
        if (!step.least.isEmpty()) {
            natural.setWidth(std::max(step.least.width(), std::min(natural.width(), m_window->width() - 2.0 * homeSheetMargin)));
            natural.setHeight(
                std::max(step.least.height(), std::min(natural.height(), m_window->height() - 2.0 * homeSheetMargin)));
        }
        expectPlaced(sheetNamed(QString::fromLatin1(step.sheet)), natural);
        step.close();
        m_rig.settle();
        QCoreApplication::processEvents();
        EXPECT_FALSE(sheetNamed(QString::fromLatin1(step.sheet))->property("visible").toBool());
    }
}

TEST_P(HomeSheetsQmlTest, TheSchedulePickersOpenAtTheirSizeOverTheForm)
{
    m_model->addSchedule();
    m_rig.settle();
    MacAddScheduleViewModel *form = m_model->newScheduleFormModel();
    ASSERT_TRUE(form);
    QCoreApplication::processEvents();
    const struct {
        const char *sheet;
        QSizeF natural;
        void (MacAddScheduleViewModel::*show)(bool);
    } pickers[] = {
        {"macAddSession.appPickerSheet", {500, 600}, &MacAddScheduleViewModel::setShowingAppPicker},
        {"macAddSession.websitePickerSheet", {500, 500}, &MacAddScheduleViewModel::setShowingWebsitePicker},
    };
    for (const auto &picker : pickers) {
        SCOPED_TRACE(picker.sheet);
        (form->*picker.show)(true);
        expectPlaced(sheetNamed(QString::fromLatin1(picker.sheet)), picker.natural);
        (form->*picker.show)(false);
    }
    form->cancel();
    m_rig.settle();
}

// The window as it opens, maximised on a 1280 by 800 screen, at its smallest, and tiled to half
// of that screen (narrower than its smallest), where every sheet still fits the window's width.
INSTANTIATE_TEST_SUITE_P(WindowSizes, HomeSheetsQmlTest,
                         ::testing::Values(QSize(1000, 700), QSize(1280, 800), QSize(900, 600), QSize(636, 773)),
                         [](const ::testing::TestParamInfo<QSize> &info) {
                             return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

} // namespace
