/*
 * Loads the settings screens' QML from short inline snippets, binds them to real view models and
 * checks what a user would see and click. Helpers build the root item, place it in a window when
 * clicks are needed, find items by object name and count visible texts. A change made in C++
 * reaches the screen through bindings, and a click travels the other way into the model, the
 * preferences or the engine; posted events are processed before the result is checked. Roots are
 * closed while their models are still alive, since the QML holds plain pointers to them.
 */
#include "Core/Managers/DorvScreen/DorvScreenManager.h"
#include "Core/Managers/Sessions/StrictModeManager.h"
#include "Core/Managers/Sync/CustomizationManager.h"
#include "Core/Services/FirebaseBackendService.h"
#include "Core/Managers/Support/EngineFixture.h"
#include "Core/Models/AppState.h"
#include "Platform/Cloud/AuthClient.h"
#include "Platform/Cloud/SqliteDocumentDatabase.h"
#include "Platform/Desktop/FilePanels.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/System/SystemInfo.h"
#include "Platform/Desktop/LoginItem.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/System/LaunchAgents.h"
#include "Support/TestSupport.h"
#include "Views/DorvQml.h"
#include "Views/Settings/MacCustomizationView.h"
#include "Views/Settings/SettingsPages.h"

#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

using namespace enginetest;

namespace {

// The settings screens' QML over their view models on the engine's fixture.
class SettingsQmlTest : public EngineFixture {
protected:
    // The Dorv QML module is registered before any snippet is compiled, as each one imports it.
    // The manager's services are filled by position here, so this list must follow the field order
    // of that struct.
    void SetUp() override
    {
        registerDorvQml(m_engine);
        makeEngine();
        strict = std::make_unique<StrictModeManager>(
            StrictModeManager::Services{&preferences, &agents, engine.get(), &clock, &alerts});
    }

    // An ordinary processEvents() call does not reliably run deferred deletions, so they are sent
    // explicitly while the window and the QML engine still exist.
    void TearDown() override
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_window.reset();
        strict.reset();
        EngineFixture::TearDown();
    }

    SettingsServices settingsServices()
    {
        return SettingsServices::forEngine(*engine, &loginItem, strict.get(), &loop, &preferences);
    }

    // `show`: in an offscreen window, so that clicks reach it.
    std::unique_ptr<QObject> build(const QString &body, const QVariantMap &properties, bool show = true)
    {
        // The two import lines are put in front of the snippet, so a line number in a QML error is
        // two higher than in the string passed in. The address merely names the source; the text
        // comes from memory.
        QQmlComponent component(&m_engine);
        component.setData(("import QtQuick\nimport Dorv\n" + body).toUtf8(), QUrl(QStringLiteral("qrc:/test/Settings.qml")));
        // The properties are set during creation, which required properties depend on and which
        // lets bindings see the model from the start.
        std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
        // A fatal assertion cannot be used in a function that returns a value, so a failed build
        // is reported here and null is returned. This is why callers assert on the item they cast.
        EXPECT_TRUE(object) << component.errorString().toStdString();
        if (auto *item = qobject_cast<QQuickItem *>(object.get()); item && show) {
            m_window = std::make_unique<QQuickWindow>();
            m_window->resize(int(item->width()), int(item->height()));
            // This sets the visual parent, which places the item in the window without handing
            // over ownership. The returned pointer still owns the item, and the window must remain
            // until it has gone.
            item->setParentItem(m_window->contentItem());
            m_window->show();
            QCoreApplication::processEvents();
        }
        return object;
    }

    // Sends a press and a release to the window at the item's centre. The item must not be null
    // and must be in the window made by build(). The button state describes the moment after each
    // event, hence the left button for the press and none for the release.
    void click(QQuickItem *item)
    {
        const QPointF scene = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QMouseEvent press(QEvent::MouseButtonPress, scene, scene, scene, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, scene, scene, scene, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &release);
        QCoreApplication::processEvents();
    }

    // Hidden first, so the scene graph lets go of its textures before the items go.
    void close(std::unique_ptr<QObject> &root)
    {
        // Roots built without a window come through here too.
        if (m_window)
            m_window->hide();
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Takes a point in the scene instead of an item, so a click can also land where no named item
    // lies.
    void clickAt(QPointF scene)
    {
        QMouseEvent press(QEvent::MouseButtonPress, scene, scene, scene, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, scene, scene, scene, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &release);
        QCoreApplication::processEvents();
    }

    // Searches depth first through visual children, starting with the item itself, and returns the
    // first match or null. Visual children include items that a QObject search could miss because
    // their QObject parent is a different one.
    static QQuickItem *child(QQuickItem *item, const QString &name)
    {
        if (item->objectName() == name)
            return item;
        for (QQuickItem *c : item->childItems())
            if (QQuickItem *found = child(c, name))
                return found;
        return nullptr;
    }

    // Counts exact matches in the visible part of the tree. A hidden item ends the search of its
    // branch, and the class check keeps controls that merely have a text property from being
    // counted in addition to the label that draws it.
    static int visibleTexts(QQuickItem *item, const QString &text)
    {
        if (!item->isVisible())
            return 0;
        int count = item->property("text").toString() == text && item->inherits("QQuickText") ? 1 : 0;
        for (QQuickItem *c : item->childItems())
            count += visibleTexts(c, text);
        return count;
    }

    // Declared first so that, among these members, it is destroyed last, after the window.
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    MemoryPreferences preferences;
    SimulatedLoginItem loginItem;
    TestFolder folder;
    SimulatedLaunchd launchd;
    ProcessLaunchAgents agents{launchd, folder.file(QStringLiteral("Library")), QStringLiteral("/opt/dorv/bin/dorv")};
    std::unique_ptr<StrictModeManager> strict;
    SimulatedAuthClient auth;
    AppState appState{preferences, auth, loop};
};

TEST_F(SettingsQmlTest, TheTabShowsTheRulesCardAndItsSwitchesWriteThroughTheViewModel)
{
    // Rules, user and model are set up before the QML is built, so the first evaluation of the
    // bindings already shows them.
    firewall->setRulesPresent({QStringLiteral("left.example")});
    UserModel user;
    user.id = QStringLiteral("abc");
    appState.saveCurrentUser(user);
    // The sign-out callback reports success without doing anything, and the empty info list is
    // what makes the version read "Unknown".
    MacSettingsView model(settingsServices(), appState, [] { return std::nullopt; }, {});
    auto root = build(QStringLiteral("MacSettingsView { width: 1000; height: 700 }"),
                      {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)}});
    auto *page = qobject_cast<QQuickItem *>(root.get());
    ASSERT_TRUE(page);

    EXPECT_EQ(visibleTexts(page, QStringLiteral("Firewall rules are currently active")), 1);
    EXPECT_EQ(visibleTexts(page, QStringLiteral("abc...")), 1);
    EXPECT_EQ(visibleTexts(page, QStringLiteral("Unknown")), 1);

    QQuickItem *rulesSwitch = child(page, QStringLiteral("websiteRulesOnThisSystemSwitch"));
    // The switch must be visible as well as present, because a click on a hidden item would go
    // elsewhere or nowhere.
    ASSERT_TRUE(rulesSwitch && rulesSwitch->isVisible());
    // On with nothing stored; the click turns it off and stores that.
    EXPECT_TRUE(rulesSwitch->property("checked").toBool());
    click(rulesSwitch);
    EXPECT_TRUE(preferences.contains(QStringLiteral("WebsiteRulesOnThisSystem")));
    EXPECT_FALSE(preferences.boolForKey(QStringLiteral("WebsiteRulesOnThisSystem")));
    click(rulesSwitch);
    EXPECT_TRUE(preferences.boolForKey(QStringLiteral("WebsiteRulesOnThisSystem")));

    click(child(page, QStringLiteral("strictModeSwitch")));
    EXPECT_TRUE(strict->isStrictModeEnabled());

    click(child(page, QStringLiteral("removeNowButton")));
    // The click has only started the removal. settle() lets it finish, and processing the posted
    // events afterwards gives the page the chance to drop the card.
    EXPECT_TRUE(model.isRemovingRules());
    settle();
    QCoreApplication::processEvents();
    EXPECT_EQ(visibleTexts(page, QStringLiteral("Firewall rules are currently active")), 0);
    close(root);
}

TEST_F(SettingsQmlTest, TheSettingsWindowsTabsBuildOverTheirModels)
{
    DorvScreenManager screen(preferences, loop);
    GeneralSettingsView general(settingsServices());
    DorvScreenQuickSettings quick(screen);
    AccountSettingsView account(appState);
    // The pane obtains its models by calling three functions. The snippet replaces them with ones
    // that return the C++ objects passed in as required properties, so the test controls what each
    // tab shows.
    auto root = build(QStringLiteral("MacSettingsPane {\n"
                                     "    width: 450; height: 400\n"
                                     "    required property QtObject general\n"
                                     "    required property QtObject quick\n"
                                     "    required property QtObject account\n"
                                     "    makeGeneralModel: function() { return general }\n"
                                     "    makeScreenModel: function() { return quick }\n"
                                     "    makeAccountModel: function() { return account }\n"
                                     "}"),
                      {{QStringLiteral("general"), QVariant::fromValue<QObject *>(&general)},
                       {QStringLiteral("quick"), QVariant::fromValue<QObject *>(&quick)},
                       {QStringLiteral("account"), QVariant::fromValue<QObject *>(&account)}},
                      false);
    auto *pane = qobject_cast<QQuickItem *>(root.get());
    ASSERT_TRUE(pane);
    EXPECT_EQ(visibleTexts(pane, QStringLiteral("Launch at Login")), 1);
    // The tab is changed by property because this pane was built without a window to click in.
    // Each tab is recognised by a text of its own, starting with the general one at index 0.
    pane->setProperty("currentTab", 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(visibleTexts(pane, QStringLiteral("Enable Dorv Screen")), 1);
    pane->setProperty("currentTab", 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(visibleTexts(pane, QStringLiteral("Not signed in")), 1);
    close(root);
}

TEST_F(SettingsQmlTest, TheEyeBreakTabShowsActiveOrPausedAndItsRowsFollowTheSwitch)
{
    DorvScreenManager screen(preferences, loop);
    DorvScreenQuickSettings quick(screen);
    // The breaks are switched on before the countdown is set to 59 seconds, so that starting them
    // cannot replace that value.
    quick.setEnabled(true);
    screen.setTimeUntilNextBreak(59);
    auto root = build(QStringLiteral("DorvScreenQuickSettings { width: 450; height: 400 }"),
                      {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&quick)}}, false);
    auto *tab = qobject_cast<QQuickItem *>(root.get());
    ASSERT_TRUE(tab);

    EXPECT_EQ(visibleTexts(tab, QStringLiteral("Active")), 1);
    EXPECT_EQ(visibleTexts(tab, QStringLiteral("Paused")), 0);
    EXPECT_EQ(visibleTexts(tab, QStringLiteral("Next break in")), 1);
    EXPECT_EQ(visibleTexts(tab, QStringLiteral("00:59")), 1);
    // A new interval starts the countdown afresh, and the tab shows it before its next tick.
    quick.chooseInterval(int(DorvScreenQuickSettings::intervalChoices.indexOf(30)));
    // The chosen interval of 30 minutes makes 1800 seconds, shown as "30:00" in place of the
    // earlier "00:59".
    QCoreApplication::processEvents();
    EXPECT_EQ(visibleTexts(tab, QStringLiteral("30:00")), 1);

    // Pausing changes the status word and also removes the countdown row, since no next break is
    // approaching.
    screen.setIsPaused(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(visibleTexts(tab, QStringLiteral("Paused")), 1);
    EXPECT_EQ(visibleTexts(tab, QStringLiteral("Active")), 0);
    EXPECT_EQ(visibleTexts(tab, QStringLiteral("Next break in")), 0);

    // The manager is still paused when the switch goes off. Finding no "Paused" text therefore
    // shows that the whole status row is hidden, not that its wording changed, while the switch's
    // own label remains so that it can be turned on again.
    quick.setEnabled(false);
    QCoreApplication::processEvents();
    for (const char *row : {"Break Interval", "Break Duration", "Status", "Paused"})
        EXPECT_EQ(visibleTexts(tab, QString::fromUtf8(row)), 0) << row;
    EXPECT_EQ(visibleTexts(tab, QStringLiteral("Enable Dorv Screen")), 1);
    close(root);
}

// One page instance lives through signing in and out, so the texts have to follow the app state's
// signals instead of a value read once when the page was built.
TEST_F(SettingsQmlTest, TheAccountTabFollowsTheSignedInUser)
{
    AccountSettingsView account(appState);
    auto root = build(QStringLiteral("AccountSettingsView { width: 450; height: 400 }"),
                      {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&account)}}, false);
    auto *tab = qobject_cast<QQuickItem *>(root.get());
    ASSERT_TRUE(tab);
    EXPECT_EQ(visibleTexts(tab, QStringLiteral("Not signed in")), 1);
    EXPECT_EQ(visibleTexts(tab, QStringLiteral("Signed in as")), 0);

    UserModel user;
    user.id = QStringLiteral("u1");
    // No name is set, so the page falls back to the email address.
    user.email = QStringLiteral("ada@example.com");
    appState.saveCurrentUser(user);
    QCoreApplication::processEvents();
    EXPECT_EQ(visibleTexts(tab, QStringLiteral("Signed in as")), 1);
    EXPECT_EQ(visibleTexts(tab, QStringLiteral("ada@example.com")), 1);
    EXPECT_EQ(visibleTexts(tab, QStringLiteral("Not signed in")), 0);

    // Signing out elsewhere switches the tab back.
    appState.clearCurrentUser();
    QCoreApplication::processEvents();
    EXPECT_EQ(visibleTexts(tab, QStringLiteral("Not signed in")), 1);
    EXPECT_EQ(visibleTexts(tab, QStringLiteral("ada@example.com")), 0);
    close(root);
}

} // namespace

namespace {

TEST_F(SettingsQmlTest, TheBlockPageEditorOpensFromAnywhereOnItsRow)
{
    // The models and services are locals declared in order of dependence, and the editor comes
    // last because it points at the ones above. The root is closed at the end of the test, before
    // any of them is destroyed.
    MacSettingsView model(settingsServices(), appState, [] { return std::nullopt; }, {});
    SimulatedAuthClient editorAuth;
    SqliteDocumentDatabase database{folder.file(QStringLiteral("cloud.sqlite"))};
    FirebaseBackendService backend{editorAuth, database, loop, clock};
    MemoryPreferences suite;
    CustomizationManager looks{preferences, &suite, QStringLiteral("group.test"), backend, clock, notifications};
    SimulatedAppPaths paths{folder.file(QStringLiteral("Support"))};
    SimulatedFilePanels panels;
    MacCustomizationView editor(MacCustomizationView::Services{&looks, &paths, &preferences, &panels});
    // The page asks makeCustomizationModel for the editor's model when it needs one; the snippet
    // answers with the object built above.
    auto root = build(QStringLiteral("MacSettingsView { width: 1000; height: 900\n"
                                     "  property QtObject editor\n"
                                     "  makeCustomizationModel: () => editor }"),
                      {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)},
                       {QStringLiteral("editor"), QVariant::fromValue<QObject *>(&editor)}});
    auto *page = qobject_cast<QQuickItem *>(root.get());
    ASSERT_TRUE(page);
    QQuickItem *row = child(page, QStringLiteral("dorvScreenRow"));
    ASSERT_TRUE(row && row->isVisible());
    // The sheet is searched for among QObject children because child() follows visual children,
    // where a popup need not appear under the page.
    auto *sheet = root->findChild<QObject *>(QStringLiteral("customizationSheet"));
    ASSERT_TRUE(sheet);

    // A part found by object name is clicked at its centre. Text that matches no object, like the
    // last entry, falls back to a fraction of the row: in a row 500 wide and 60 high, 0.6 and 0.5
    // give the point 300, 30. A renamed part would quietly fall back too, to the row's top left
    // corner, so keep these names in step with the QML.
    const struct {
        const char *part;
        QPointF at; // in the row, or the centre of the named part
    } places[] = {
        {"settingsRow.icon", {}},
        {"settingsRow.title", {}},
        {"settingsRow.subtitle", {}},
        {"dorvScreenRow.chevron", {}},
        {"the empty middle of the row", {0.6, 0.5}},
    };
    // Showing the editor in a window fills Qt Quick's process-wide image cache, which lives until
    // the program ends (the same bytes after one run of this test or three): not a leak of ours.
    const LeakCheckPause cachesFilled;
    for (const auto &place : places) {
        SCOPED_TRACE(place.part);
        QPointF scene;
        if (QQuickItem *part = child(row, QString::fromLatin1(place.part)))
            scene = part->mapToScene(QPointF(part->width() / 2, part->height() / 2));
        else
            scene = row->mapToScene(QPointF(row->width() * place.at.x(), row->height() * place.at.y()));
        clickAt(scene);
        EXPECT_TRUE(sheet->property("visible").toBool());
        // The sheet has to be closed before the next place is tried. If it stayed open, the
        // following visibility check would pass whether or not the click worked.
        QMetaObject::invokeMethod(sheet, "close");
        QCoreApplication::processEvents();
        EXPECT_FALSE(sheet->property("visible").toBool());
    }
    close(root);
}

TEST_F(SettingsQmlTest, AboutNamesTheSystemThisCopyRunsOn)
{
    // The simulated system is put into a copy of the services before the model is built, so the
    // expected name does not depend on the computer that runs the test.
    SimulatedSystemInfo system;
    system.setPlatformName(QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    SettingsServices services = settingsServices();
    services.systemInfo = &system;
    MacSettingsView model(services, appState, [] { return std::nullopt; }, {});
    auto root = build(QStringLiteral("MacSettingsView { width: 1000; height: 900 }"),
                      {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)}});
    auto *page = qobject_cast<QQuickItem *>(root.get());
    ASSERT_TRUE(page);
    EXPECT_EQ(child(page, QStringLiteral("platformValue"))->property("text").toString(),
              QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    // The second check makes sure that no fixed "macOS" label is left beside the reported name.
    EXPECT_EQ(visibleTexts(page, QStringLiteral("macOS")), 0);
    close(root);
}

} // namespace
