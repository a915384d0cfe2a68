/*
 * Loads both picker views from inline QML inside a small presenter and checks that selections
 * travel both ways between it and the C++ view models. An edit in a model reaches the presenter
 * through the view's edited signal, and a list assigned in the presenter reaches the model through
 * the view's binding. The models live in the test and outlast the views, so it can still inspect
 * them after the presenter is destroyed.
 */
#include "Views/DorvQml.h"
#include "Views/Sessions/MacAppPickerViewModel.h"
#include "Views/Sessions/MacWebsitePickerViewModel.h"
#include "Views/Sessions/SessionsTestSupport.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A presenter that holds its own list, as the schedule form does: the picker reports each
// change, the presenter stores it, and the stored list flows back into the picker.
class SheetsQmlTest : public ::testing::Test {
protected:
    // Registration has to come before build(), because the source it compiles imports Dorv.
    void SetUp() override { registerDorvQml(m_engine); }

    // Compiles the body and creates its root object, which the caller owns. On a QML error it
    // records a failure with the error text and returns null, so the caller has to check the
    // result.
    std::unique_ptr<QObject> build(const QString &body, const QVariantMap &properties)
    {
        QQmlComponent component(&m_engine);
        component.setData(("import QtQuick\nimport Dorv\n" + body).toUtf8(), QUrl(QStringLiteral("qrc:/test/Sheets.qml")));
        // Initial properties are set before the bindings first run, so the pickers do not start
        // with a null model.
        std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
        EXPECT_TRUE(object) << component.errorString().toStdString();
        return object;
    }

    // A fixture member is destroyed after the test body's locals, so the engine outlives the
    // objects created from it.
    QQmlEngine m_engine;
};

TEST_F(SheetsQmlTest, PickersEditThePresentersListsLive)
{
    // The models and the scans are declared before the presenter, whose views point at them, so
    // they are destroyed after it.
    MacWebsitePickerViewModel websites;
    ManualAppsLoader scans;
    MacAppPickerViewModel apps(scans.loader());
    auto presenter = build(QStringLiteral(
                               "Item {\n"
                               "  property var sites: [\"reddit.com\"]\n"
                               "  property var picked: [\"com.apple.mail\"]\n"
                               "  property int dismissals: 0\n"
                               "  property QtObject siteModel\n"
                               "  property QtObject appModel\n"
                               "  MacWebsitePickerView { model: parent.siteModel; selectedWebsites: parent.sites\n"
                               "    onSelectedWebsitesEdited: (list) => parent.sites = list\n"
                               "    onDismiss: parent.dismissals += 1 }\n"
                               "  MacAppPickerView { model: parent.appModel; selectedApps: parent.picked\n"
                               "    onSelectedAppsEdited: (list) => parent.picked = list }\n"
                               "}"),
                           {{QStringLiteral("siteModel"), QVariant::fromValue(&websites)},
                            {QStringLiteral("appModel"), QVariant::fromValue(&apps)}});
    ASSERT_TRUE(presenter);
    EXPECT_EQ(websites.selectedWebsites(), QStringList{"reddit.com"});
    EXPECT_EQ(apps.selectedApps(), QStringList{"com.apple.mail"});
    // Shown: the picker scans.
    EXPECT_EQ(scans.started, 1);

    websites.addSuggestedWebsite(QStringLiteral("youtube.com"));
    // The view does not assign its own selectedWebsites here; the handler changes the presenter's
    // list and the binding carries it back, which keeps the binding intact.
    EXPECT_EQ(presenter->property("sites").toStringList(), (QStringList{"reddit.com", "youtube.com"}));
    apps.toggleApp(QStringLiteral("com.apple.mail"));
    EXPECT_TRUE(presenter->property("picked").toStringList().isEmpty());

    // A change the presenter makes reaches the picker.
    presenter->setProperty("sites", QStringList{QStringLiteral("news.example.com")});
    // The new list replaces the model's selection; it is not merged with the two earlier websites.
    EXPECT_EQ(websites.selectedWebsites(), QStringList{"news.example.com"});

    // Closing the picker drops its scan's late result.
    presenter.reset();
    scans.deliver(fixtureApps());
    // The model still exists, so the empty list shows that the view told it to ignore the scan
    // when it went away.
    EXPECT_TRUE(apps.installedApps().isEmpty());
}

} // namespace
