/*
 * Checks the texts, rows and signals that BrowserExtensionGuide derives from two lists of browser
 * ids, those installed and those whose extension is connected. The guide reaches the outside
 * through a Sources struct of callbacks and strings, which the tests fill with local lists, fixed
 * paths or a simulated browser service. Most tests change a list and call refresh() before they
 * read the guide; the last one lets the service report connections and runs the event loop
 * instead. Expected texts are compared word for word, so a change of wording in the guide has to
 * be made here as well.
 */
#include "Views/Kit/BrowserExtensionGuide.h"

#include "Platform/Browser/BrowserService.h"

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <thread>

namespace {

// A guide over lists that a test can edit. The lists are declared above the guide because
// sources() runs in its initializer and hands out closures over them, which must find them built
// if the guide reads them while it is constructed. The closures hold this rig's address, so a
// copied or moved rig would leave its guide reading the old one.
struct GuideRig {
    QStringList installed;
    QStringList connected;
    QList<QUrl> opened;
    BrowserExtensionGuide guide{sources()};

    BrowserExtensionGuide::Sources sources()
    {
        BrowserExtensionGuide::Sources s;
        // Reads the member at call time, so a test assigns a new list and then calls refresh() to
        // make the guide take it in.
        s.installedIds = [this] { return installed; };
        s.connectedIds = [this] { return connected; };
        s.openURL = [this](const QUrl &url) {
            // Recorded and reported as opened, so no file manager starts and a test can compare
            // the exact URLs.
            opened.append(url);
            return true;
        };
        s.chromiumFolder = QStringLiteral("/usr/share/dorv/browser-extension");
        s.firefoxFile = QStringLiteral("/usr/share/dorv/browser-extension/dorv.xpi");
        s.version = QStringLiteral("1.4.2");
        s.extensionVersion = QStringLiteral("1.0.0");
        return s;
    }
};

// One column of the rows as text, in row order. A row without the key gives an empty string
// instead of being dropped, so the result has as many entries as there are rows and a missing
// value shows up in the comparison.
QStringList field(const QVariantList &rows, const char *key)
{
    QStringList values;
    for (const QVariant &row : rows)
        values.append(row.toMap().value(QString::fromLatin1(key)).toString());
    return values;
}

TEST(BrowserExtensionGuide, ListsTheLinuxBrowsersFoundAndWhichLackTheExtension)
{
    // Each case gives the two id lists and then what the guide must make of them. Names and
    // statuses run in parallel, one entry for each listed browser, while missing holds the names
    // of those without the extension. The ids are desktop-entry names such as "firefox-esr", and
    // the names are what the user reads, "Firefox ESR".
    const struct {
        const char *what;
        QStringList installed;
        QStringList connected;
        QStringList names;
        QStringList statuses;
        QStringList missing;
        QString summary;
        // What onboarding's Browser Automation row asks next once "Grant" was clicked.
        QString grantHint;
    } cases[] = {
        {"nothing installed", {}, {}, {}, {}, {},
         QStringLiteral("No supported browser found on this computer. Dorv works with Chromium, Google Chrome, Brave, "
                        "Microsoft Edge, Vivaldi and Firefox."),
         QStringLiteral("No supported browser is installed here: install Chromium or Firefox ESR and add "
                        "Dorv's extension, then click Grant again.")},
        {"other applications and Mac browsers are not listed",
         {QStringLiteral("org.gnome.Nautilus"), QStringLiteral("com.apple.Safari"),
          QStringLiteral("company.thebrowser.Browser"), QStringLiteral("com.google.Chrome")},
         {QStringLiteral("com.apple.Safari")}, {}, {}, {},
         QStringLiteral("No supported browser found on this computer. Dorv works with Chromium, Google Chrome, Brave, "
                        "Microsoft Edge, Vivaldi and Firefox."),
         QStringLiteral("No supported browser is installed here: install Chromium or Firefox ESR and add "
                        "Dorv's extension, then click Grant again.")},
        {"in the list's order, whatever the order found",
         {QStringLiteral("firefox-esr"), QStringLiteral("vivaldi-stable"), QStringLiteral("chromium")},
         {QStringLiteral("vivaldi-stable")},
         {QStringLiteral("Chromium"), QStringLiteral("Vivaldi"), QStringLiteral("Firefox ESR")},
         {QStringLiteral("Extension not added"), QStringLiteral("Extension connected"),
          QStringLiteral("Extension not added")},
         {QStringLiteral("Chromium"), QStringLiteral("Firefox ESR")},
         QStringLiteral("Add Dorv's extension to Chromium and Firefox ESR so Dorv can send tabs on dorved sites to "
                        "the block page."),
         QStringLiteral("Add Dorv's extension to Chromium and Firefox ESR with How to Add below, then click Grant "
                        "again.")},
        {"Chromium connected, Firefox ESR without the extension",
         {QStringLiteral("chromium"), QStringLiteral("firefox-esr")}, {QStringLiteral("chromium")},
         {QStringLiteral("Chromium"), QStringLiteral("Firefox ESR")},
         {QStringLiteral("Extension connected"), QStringLiteral("Extension not added")},
         {QStringLiteral("Firefox ESR")},
         QStringLiteral("Add Dorv's extension to Firefox ESR so Dorv can send tabs on dorved sites to the block page."),
         QStringLiteral("Add Dorv's extension to Firefox ESR with How to Add below, then click Grant again.")},
        {"every browser connected",
         {QStringLiteral("google-chrome"), QStringLiteral("firefox")},
         {QStringLiteral("google-chrome"), QStringLiteral("firefox")},
         {QStringLiteral("Google Chrome"), QStringLiteral("Firefox")},
         {QStringLiteral("Extension connected"), QStringLiteral("Extension connected")}, {},
         QStringLiteral("Dorv's extension is connected in Google Chrome and Firefox."),
         QStringLiteral("Open Google Chrome or Firefox, then click Grant again.")},
        {"a connected browser without a desktop entry still counts",
         {QStringLiteral("brave-browser"), QStringLiteral("microsoft-edge"), QStringLiteral("firefox")},
         {QStringLiteral("chromium")},
         {QStringLiteral("Chromium"), QStringLiteral("Brave"), QStringLiteral("Microsoft Edge"),
          QStringLiteral("Firefox")},
         {QStringLiteral("Extension connected"), QStringLiteral("Extension not added"),
          QStringLiteral("Extension not added"), QStringLiteral("Extension not added")},
         {QStringLiteral("Brave"), QStringLiteral("Microsoft Edge"), QStringLiteral("Firefox")},
         QStringLiteral("Add Dorv's extension to Brave, Microsoft Edge and Firefox so Dorv can send tabs on dorved "
                        "sites to the block page."),
         QStringLiteral("Add Dorv's extension to Brave, Microsoft Edge and Firefox with How to Add below, then click "
                        "Grant again.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig for each case, so no list or guide state carries over from the case before.
        GuideRig rig;
        rig.installed = c.installed;
        rig.connected = c.connected;
        // The guide was built while both lists were empty; this makes it read the ones just
        // assigned.
        rig.guide.refresh();
        // With firefox-esr, vivaldi-stable and chromium installed in that order, the names must
        // still come out as Chromium, Vivaldi, Firefox ESR: the guide's own order counts, not the
        // order found.
        EXPECT_EQ(field(rig.guide.browsers(), "name"), c.names);
        EXPECT_EQ(field(rig.guide.browsers(), "status"), c.statuses);
        EXPECT_EQ(rig.guide.missingNames(), c.missing);
        // Tied to the same expected list, so the flag and the names cannot drift apart. It is
        // false both when every browser is connected and when none was found.
        EXPECT_EQ(rig.guide.anyMissing(), !c.missing.isEmpty());
        EXPECT_EQ(rig.guide.summary(), c.summary);
        EXPECT_EQ(rig.guide.grantHint(), c.grantHint);
        // The case with Mac browsers feeds in the ids of Safari and Arc, so this makes sure that
        // neither name reaches a text the user reads.
        for (const QString &text : QStringList{rig.guide.summary(), rig.guide.grantHint()} + c.statuses) {
            EXPECT_FALSE(text.contains(QStringLiteral("Safari")));
            EXPECT_FALSE(text.contains(QStringLiteral("Arc")));
        }
    }
}

TEST(BrowserExtensionGuide, TellsEachFamilyItsOwnStepsAndFiles)
{
    const struct {
        const char *id;
        QString title;
        QString firstStep;
        QString path;
        QString openedFolder;
    } cases[] = {
        {"chromium", QStringLiteral("Add Dorv's Extension to Chromium"),
         QStringLiteral("Open chrome://extensions in Chromium."), QStringLiteral("/usr/share/dorv/browser-extension"),
         QStringLiteral("/usr/share/dorv/browser-extension")},
        {"google-chrome", QStringLiteral("Add Dorv's Extension to Google Chrome"),
         QStringLiteral("Open chrome://extensions in Google Chrome."),
         QStringLiteral("/usr/share/dorv/browser-extension"), QStringLiteral("/usr/share/dorv/browser-extension")},
        {"brave-browser", QStringLiteral("Add Dorv's Extension to Brave"),
         QStringLiteral("Open brave://extensions in Brave."), QStringLiteral("/usr/share/dorv/browser-extension"),
         QStringLiteral("/usr/share/dorv/browser-extension")},
        {"microsoft-edge", QStringLiteral("Add Dorv's Extension to Microsoft Edge"),
         QStringLiteral("Open edge://extensions in Microsoft Edge."),
         QStringLiteral("/usr/share/dorv/browser-extension"), QStringLiteral("/usr/share/dorv/browser-extension")},
        {"vivaldi-stable", QStringLiteral("Add Dorv's Extension to Vivaldi"),
         QStringLiteral("Open vivaldi://extensions in Vivaldi."), QStringLiteral("/usr/share/dorv/browser-extension"),
         QStringLiteral("/usr/share/dorv/browser-extension")},
        {"firefox-esr", QStringLiteral("Add Dorv's Extension to Firefox ESR"),
         QStringLiteral("Open about:config in Firefox ESR and accept the warning."),
         QStringLiteral("/usr/share/dorv/browser-extension/dorv.xpi"),
         QStringLiteral("/usr/share/dorv/browser-extension")},
        {"firefox", QStringLiteral("Add Dorv's Extension to Firefox"),
         QStringLiteral("Open about:config in Firefox and accept the warning."),
         QStringLiteral("/usr/share/dorv/browser-extension/dorv.xpi"),
         QStringLiteral("/usr/share/dorv/browser-extension")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        // Nothing is installed in this rig: the steps depend on the id alone and are given for a
        // browser that was not found.
        GuideRig rig;
        const QVariantMap howTo = rig.guide.howTo(QString::fromLatin1(c.id));
        EXPECT_EQ(howTo.value(QStringLiteral("title")).toString(), c.title);
        const QStringList steps = howTo.value(QStringLiteral("steps")).toStringList();
        // The family is read off the expected path: a path ending in .xpi means Firefox with five
        // steps, otherwise there are four.
        const bool firefox = c.path.endsWith(QStringLiteral(".xpi"));
        const QString name = howTo.value(QStringLiteral("name")).toString();
        // Has to stop the test on a wrong count, because the checks below index up to steps[4],
        // which would be out of range in a shorter list.
        ASSERT_EQ(steps.size(), firefox ? 5 : 4);
        EXPECT_EQ(steps.first(), c.firstStep);
        if (!firefox) {
            // The folder itself, not one inside it, and what shows once it loaded.
            EXPECT_EQ(steps[2], QStringLiteral("Click \u201CLoad unpacked\u201D, press Ctrl+L in the folder dialog, paste the extension "
                                               "folder's path shown below, then click \u201COpen\u201D (some desktops call it \u201CSelect\u201D). "
                                               "Enter there closes the dialog without adding it."));
            // The page and the browser's name are taken from the guide's own map, so this checks
            // that the last step agrees with those two fields; the address itself is pinned by the
            // first step above.
            EXPECT_EQ(steps[3], QStringLiteral("Done right, %1 shows a \u201CDorv 1.0.0\u201D card with the ID "
                                               "fmpklippfflbbmjjcnicgbmcdbpbcpfa, and Dorv shows %2 with "
                                               "\u201CExtension connected\u201D.")
                                    .arg(howTo.value(QStringLiteral("extensionsPage")).toString(), name));
        } else {
            EXPECT_EQ(steps[4], QStringLiteral("Done right, about:addons lists \u201CDorv\u201D under Extensions, "
                                               "and Dorv shows %1 with \u201CExtension connected\u201D.")
                                    .arg(name));
        }
        // Firefox installs an add-on that Mozilla did not sign only with the signature check
        // turned off: a step of its own, before the add-on is chosen.
        if (firefox) {
            EXPECT_EQ(steps[1], QStringLiteral("Search for xpinstall.signatures.required and set it to false with "
                                               "its toggle button."));
            EXPECT_EQ(steps[3], QStringLiteral("Choose the dorv.xpi file shown below, then click \u201CAdd\u201D."));
            // The signature setting belongs in the numbered steps, so the note must not mention it
            // a second time.
            EXPECT_FALSE(howTo.value(QStringLiteral("note")).toString().contains(QStringLiteral("xpinstall")));
        }
        // Together with the next line this keeps the families apart: "Load unpacked" appears for
        // Chromium browsers alone and "Install Add-on From File" for Firefox alone.
        EXPECT_EQ(steps.join(QLatin1Char(' ')).contains(QStringLiteral("Load unpacked")), !firefox);
        EXPECT_EQ(steps.join(QLatin1Char(' ')).contains(QStringLiteral("Install Add-on From File")), firefox);
        EXPECT_EQ(howTo.value(QStringLiteral("path")).toString(), c.path);
        // An installed program offers no package to install.
        EXPECT_EQ(howTo.value(QStringLiteral("installCommand")).toString(), QString());
        EXPECT_EQ(howTo.value(QStringLiteral("installIntro")).toString(), QString());
        EXPECT_TRUE(rig.guide.openFolder(QString::fromLatin1(c.id)));
        // For Firefox the path names the file, yet the folder that holds it is what opens. The rig
        // is new in this pass, so the list must hold exactly this one URL.
        EXPECT_EQ(rig.opened, QList<QUrl>{QUrl::fromLocalFile(c.openedFolder)});
    }
}

TEST(BrowserExtensionGuide, UnknownBrowsersGetNothingAndNothingOpens)
{
    GuideRig rig;
    // Two Mac browsers, an empty id and one shaped like a relative path around a known id. An id
    // must match a known browser as a whole, so "../chromium" counts as unknown and opens no
    // folder.
    for (const QString &id : {QStringLiteral("com.apple.Safari"), QStringLiteral("company.thebrowser.Browser"),
                              QStringLiteral(""), QStringLiteral("../chromium")}) {
        EXPECT_TRUE(rig.guide.howTo(id).isEmpty()) << id.toStdString();
        EXPECT_FALSE(rig.guide.openFolder(id)) << id.toStdString();
    }
    EXPECT_TRUE(rig.opened.isEmpty());
}

TEST(BrowserExtensionGuide, ABuildOffersItsPackageWithOrWithoutAVersionAndChangesAreAnnouncedOnce)
{
    // Filled by hand instead of through the rig: the folder, the .xpi path, openURL and the
    // extension's version stay unset, which the checks below depend on.
    BrowserExtensionGuide::Sources sources;
    // Captured by reference below, so it has to be declared before the guides and outlive them.
    QStringList connected;
    sources.installedIds = [] { return QStringList{QStringLiteral("chromium")}; };
    sources.connectedIds = [&connected] { return connected; };
    sources.fromBuildTree = true;
    {
        sources.version = QStringLiteral("0.1.0");
        const BrowserExtensionGuide built(sources);
        // The version goes into the package's file name: 0.1.0 gives dorv_0.1.0_amd64.deb.
        EXPECT_EQ(built.howTo(QStringLiteral("chromium")).value(QStringLiteral("installCommand")).toString(),
                  QStringLiteral("sudo apt install ./build-package/dorv_0.1.0_amd64.deb"));
        EXPECT_TRUE(built.howTo(QStringLiteral("chromium"))
                        .value(QStringLiteral("installIntro"))
                        .toString()
                        .contains(QStringLiteral("scripts/package.sh")));
        // Cleared once the first guide has been checked, so that the next one is built without a
        // version.
        sources.version.clear();
    }
    BrowserExtensionGuide guide(sources);
    // With no version the file name takes a * in its place, which the shell expands to the package
    // that was built.
    EXPECT_EQ(guide.installCommand(), QStringLiteral("sudo apt install ./build-package/dorv_*_amd64.deb"));
    // Without the extension's version its card is named without one.
    EXPECT_TRUE(guide.howTo(QStringLiteral("chromium"))
                    .value(QStringLiteral("steps"))
                    .toStringList()
                    .last()
                    .startsWith(QStringLiteral("Done right, chrome://extensions shows a \u201CDorv\u201D card")));
    // No folder known: nothing to open.
    EXPECT_FALSE(guide.openFolder(QStringLiteral("chromium")));

    // Connected after the guide is built, so nothing from its construction is counted.
    int changed = 0;
    QObject::connect(&guide, &BrowserExtensionGuide::changed, [&changed] { ++changed; });
    // Both lists are the same as before, so a refresh must not announce anything.
    guide.refresh();
    EXPECT_EQ(changed, 0);
    // The first refresh after this sees the new connection and announces it; the second finds
    // nothing new, which leaves the count at 1.
    connected = {QStringLiteral("chromium")};
    guide.refresh();
    guide.refresh();
    EXPECT_EQ(changed, 1);
    EXPECT_FALSE(guide.anyMissing());
}

} // namespace

namespace {

// The two banner messages are built from the missing browsers' names, so refresh() has to come
// before they are read.
TEST(BrowserExtensionGuide, BannerTextsNameTheBrowsersWithoutTheExtension)
{
    GuideRig rig;
    rig.installed = {QStringLiteral("chromium")};
    rig.guide.refresh();
    EXPECT_EQ(rig.guide.tabsMessage(),
              QStringLiteral("Dorv's extension isn't added to Chromium. Open tabs on dorved sites won't be redirected "
                             "and website usage limits can't count time there."));
    EXPECT_EQ(rig.guide.maskingMessage(), QStringLiteral("Website masking can't read the active tab in Chromium. Add "
                                                         "Dorv's extension to it to mask websites there."));
    // With a second browser missing, the names are joined by "and", and the closing words change
    // from "to it" to "to each".
    rig.installed = {QStringLiteral("chromium"), QStringLiteral("firefox-esr")};
    rig.guide.refresh();
    EXPECT_EQ(rig.guide.maskingMessage(),
              QStringLiteral("Website masking can't read the active tab in Chromium and Firefox ESR. Add Dorv's "
                             "extension to each to mask websites there."));
}

} // namespace

TEST(BrowserExtensionGuide, FollowsExtensionsConnectingAndGoingWithoutARefresh)
{
    // Declared before the sources and the guide, because their closures refer to it and the
    // guide's listener is removed through it when the guide goes.
    SimulatedBrowserService service;
    BrowserExtensionGuide::Sources sources;
    sources.installedIds = [] { return QStringList{QStringLiteral("chromium"), QStringLiteral("firefox-esr")}; };
    // Asks the service afresh at each call, so the guide gets the current ids and not a copy from
    // when it was built.
    sources.connectedIds = [&service] {
        QStringList ids;
        for (const ConnectedBrowser &browser : service.connectedBrowsers())
            ids << browser.browserId;
        return ids;
    };
    // Registers the guide's listener and hands back the function that removes it. The id is
    // captured by value because this closure has returned long before the removal runs.
    sources.followConnections = [&service](std::function<void()> listener) -> std::function<void()> {
        const int id = service.addConnectionsListener(std::move(listener));
        return [&service, id] { service.removeConnectionsListener(id); };
    };
    {
        // Lives in a scope of its own, so that it is destroyed while the service still exists and
        // a later disconnect can be tried without it.
        BrowserExtensionGuide guide(sources);
        int changes = 0;
        QObject::connect(&guide, &BrowserExtensionGuide::changed, [&changes] { ++changes; });
        EXPECT_EQ(guide.missingNames(), (QStringList{QStringLiteral("Chromium"), QStringLiteral("Firefox ESR")}));

        // The extension connects from the service's own thread.
        std::thread([&service] { service.connect(QStringLiteral("chromium"), QStringLiteral("chromium")); }).join();
        // The thread has been joined, so the connection is complete and the service knows of it,
        // but the guide must not have changed yet: its update waits for the event loop of the
        // thread it lives on.
        EXPECT_EQ(changes, 0) << "the list changes on the guide's thread";
        QCoreApplication::processEvents();
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(guide.missingNames(), QStringList{QStringLiteral("Firefox ESR")});
        EXPECT_EQ(field(guide.browsers(), "status"),
                  (QStringList{QStringLiteral("Extension connected"), QStringLiteral("Extension not added")}));

        // Made from the test's own thread this time; the update is again read after the event loop
        // has run.
        service.connect(QStringLiteral("firefox-esr"), QStringLiteral("firefox"));
        QCoreApplication::processEvents();
        EXPECT_FALSE(guide.anyMissing()) << "the banners go";

        service.disconnect(QStringLiteral("chromium"));
        QCoreApplication::processEvents();
        // One change for each event: Chromium connected, Firefox ESR connected, Chromium gone.
        EXPECT_EQ(changes, 3);
        // Losing the connection puts the browser back among the missing while Firefox ESR stays
        // connected.
        EXPECT_EQ(guide.missingNames(), QStringList{QStringLiteral("Chromium")});
        EXPECT_TRUE(guide.tabsMessage().contains(QStringLiteral("Chromium"))) << guide.tabsMessage().toStdString();
    }
    // A guide that is gone hears nothing more.
    service.disconnect(QStringLiteral("firefox-esr"));
    // Runs whatever the disconnect may have queued, so an update still aimed at the destroyed
    // guide would show up here and not in a later test.
    QCoreApplication::processEvents();
}
