// The Output screen: its route lists in every state, the warnings, empty lists and both sheets.

#include "Audio/SoundServerStatus.h"
#include "Core/Managers/DorvOutput/DorvOutputManager.h"
#include "Platform/Audio/SimulatedAudioSystem.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Screenshots/ScreenshotSupport.h"
#include "Support/TestSupport.h"
#include "Views/DorvOutput/DorvOutputSheetModels.h"
#include "Views/Kit/TrayPresence.h"

#include <QQuickItem>
#include <QQuickWindow>

using namespace screenshots;

namespace {
class ShotRouting final : public DorvOutputRouting {
public:
    // The completion runs before apply returns, with the same answer every time. Both fields must
    // therefore be filled before the manager first applies its routes.
    void apply(DorvOutputSpecs, Completion completion) override { completion(keys, failures); }
    void setVolume(const QString &, float) override {}
    void stopAll() override {}
    // Keys reported as routed. A key that is neither here nor in failures is reported neither as
    // running nor as failed.
    std::set<QString> keys;
    // Error text by route key; the Output screen is expected to show the text word for word.
    std::map<QString, QString> failures;
};

// A routing manager over fixture services: two outputs, running and pinned apps, profiles.
struct OutputShotRig {
    // These services come before the manager because members are destroyed in reverse order: the
    // manager holds plain pointers to them and must go first.
    MemoryPreferences preferences;
    SimulatedMainLoop mainLoop;
    SimulatedWorkspace workspace;
    TestFolder folder;
    std::shared_ptr<ShotRouting> router = std::make_shared<ShotRouting>();
    // The three flags are read through lambdas that capture this, so a change made after make() is
    // seen the next time the manager asks. The rig must also stay at one address while the manager
    // lives.
    bool voiceActive = false;
    bool permitted = true;
    bool browser = true;
    std::unique_ptr<DorvOutputManager> manager;

    // Gives the data folder of one separate Chrome profile. The stored route, the stored profile
    // list and the file written on disk all need this same path, and it must lie under the
    // instancesFolder set in make().
    QString profile(const QString &name) const
    {
        return folder.file(QStringLiteral("data/dorv/Chrome Profiles/") + name);
    }

    // Fills the stores first and builds the manager last, so that it starts from finished
    // fixtures. Flags and preferences that should count from the start have to be set before this
    // call. Without content there are no routes, pins, profiles or running apps, but the two
    // output devices are still there.
    void make(bool withContent)
    {
        if (withContent) {
            // Each route is there for a different row state. Music and Podcasts go to the headset
            // and Editor to the speakers, while Radio names a device that listOutputDevices does
            // not return, which gives the one "Unavailable" row. The last key stands for a Chrome
            // profile instead of an app.
            preferences.setData(
                DorvOutputManager::settingsKey,
                encodeDorvOutputSettings(
                    {{QStringLiteral("org.example.Music"), {QStringLiteral("headset"), 0.5f}},
                     {QStringLiteral("org.example.Podcasts"), {QStringLiteral("headset"), 1.0f}},
                     {QStringLiteral("org.example.Editor"), {QStringLiteral("speakers"), 1.0f}},
                     {QStringLiteral("org.example.Radio"), {QStringLiteral("unplugged"), 0.0f}},
                     {dorvChromeInstanceKey(profile(QStringLiteral("Work"))), {QStringLiteral("headset"), 0.8f}}}));
            // Neither pinned app is added to the workspace as running. Radio also has a stored
            // route and Notes has none, so both kinds of pin are covered.
            preferences.setStringList(DorvOutputManager::pinnedKey,
                                      {QStringLiteral("org.example.Radio"), QStringLiteral("org.example.Notes")});
            // Only Work has a route among the settings above; Family is a profile without one.
            preferences.setData(
                DorvOutputManager::chromeProfilesKey,
                encodeDorvChromeProfiles({{profile(QStringLiteral("Work")), QStringLiteral("Work")},
                                          {profile(QStringLiteral("Family")), QStringLiteral("Family")}}));
            // Two accounts in one profile folder produce the "Shares this audio" line that names
            // both. Family gets no such file, which is why the line is expected once.
            writeFile(
                profile(QStringLiteral("Work")) + QStringLiteral("/Local State"),
                R"({"profile":{"info_cache":{"Default":{"user_name":"ana@example.com"},"Profile 1":{"user_name":"ben@example.com"}}}})");
            // The display name is the last dotted part of the id, so "org.example.Music" runs as
            // "Music". Radio and Notes are left out on purpose: they must count as closed.
            for (const QString &app : {QStringLiteral("org.example.Music"), QStringLiteral("org.example.Podcasts"),
                                       QStringLiteral("org.example.Editor")})
                workspace.addRunning(app, app.section(QLatin1Char('.'), -1));
            // Music is reported as routed and Editor, below, as failed. Podcasts is open and has a
            // route but is in neither list, which leaves it as the row that is ready and waits for
            // sound.
            router->keys = {QStringLiteral("org.example.Music")};
            router->failures = {
                {QStringLiteral("org.example.Editor"), QStringLiteral("Couldn't tap the app's audio (7).")}};
        }
        DorvOutputServices services;
        // Plain pointers into the rig: the manager does not own these three services, while the
        // router is shared with it.
        services.preferences = &preferences;
        services.mainLoop = &mainLoop;
        services.workspace = &workspace;
        services.router = router;
        // Both scenes with and without content see these two devices. The id "unplugged" must stay
        // out of this list, or the Radio route would no longer be unavailable.
        services.listOutputDevices = [] {
            return std::vector<AudioDeviceInfo>{
                {1, QStringLiteral("speakers"), QStringLiteral("Built-in Speakers"), false, true},
                {2, QStringLiteral("headset"), QStringLiteral("Studio Headset"), false, true}};
        };
        // The default is the built-in device, so the headset routes differ from it and the Editor
        // route names it directly.
        services.defaultOutputDeviceUID = [] { return std::optional<QString>(QStringLiteral("speakers")); };
        services.audioCapturePreflight = [this] {
            return permitted ? MacPermissionsManager::AudioCaptureStatus::granted
                             : MacPermissionsManager::AudioCaptureStatus::denied;
        };
        services.isVoiceActive = [this] { return voiceActive; };
        // The picker scene searches these names for "ma". Maps and Mail match and Calendar does
        // not, so renaming an entry can change what that scene expects.
        services.installedApplications = [] {
            return QList<DorvOutputInstalledApp>{
                {QStringLiteral("org.example.Calendar"), QStringLiteral("Calendar"), std::nullopt},
                {QStringLiteral("org.example.Maps"), QStringLiteral("Maps"), std::nullopt},
                {QStringLiteral("org.example.Mail"), QStringLiteral("Mail"), std::nullopt},
                {QStringLiteral("org.example.Messages"), QStringLiteral("Messages"), std::nullopt},
                {QStringLiteral("org.example.Safari"), QStringLiteral("Safari"), std::nullopt}};
        };
        // Every id resolves, even one that is not in the list above: "org.example.Radio" becomes
        // "Radio". That gives pinned apps a name although they are not running.
        services.installedApplication = [](const QString &id) {
            return std::optional<DorvOutputInstalledApp>(
                DorvOutputInstalledApp{id, id.section(QLatin1Char('.'), -1), std::nullopt});
        };
        // The second value is the browser's own data folder. The profile sheet scenes write their
        // "Local State" file there, so "own" has to match in both places.
        services.chrome.findBrowser = [this] {
            return browser ? std::optional<DorvChromeBrowser>(DorvChromeBrowser{
                                 QStringLiteral("/usr/bin/chromium"), folder.file(QStringLiteral("own")), std::nullopt})
                           : std::nullopt;
        };
        // Has to be the parent folder that profile() builds its paths from.
        services.chrome.instancesFolder = folder.file(QStringLiteral("data/dorv/Chrome Profiles"));
        services.chrome.applicationsFolder = folder.file(QStringLiteral("data/applications"));
        manager = std::make_unique<DorvOutputManager>(services);
    }
    void settle()
    {
        // Work done in one pass may queue more, so the loop is run several times. The count is
        // fixed, which keeps this finite even if something queues itself again; a chain that needs
        // more than five passes would be unfinished when the shot is taken.
        for (int i = 0; i < 5; ++i)
            mainLoop.runPending();
    }
};

// Texts anywhere in the window, the sheets' overlay included.
Checks windowTexts(const QString &name, const QList<std::pair<QString, int>> &expected)
{
    // Both arguments are captured by copy because the check runs after this function has returned,
    // when the caller's temporary list is gone.
    return [name, expected](QQuickItem *root, const QImage &) {
        // A sheet is drawn in the window's overlay and not below the screen's root item, so the
        // search starts at the window's content item. The root itself serves when it is in no
        // window.
        QQuickItem *top = root->window() ? root->window()->contentItem() : root;
        for (const auto &[text, count] : expected) {
            // The number must match exactly, so an expected count of 0 asserts that a text is
            // absent.
            const int found = countVisibleTexts(top, text);
            check(found == count,
                  QStringLiteral("%1: \"%2\" shown %3 times, not %4").arg(name, text).arg(found).arg(count));
        }
    };
}

// Shared by the scenes that need no extra properties. The manager is a required property, so each
// Shot using this has to pass "outputManager" or the view cannot be created.
const QString outputScreenQml = QStringLiteral(R"(
DorvOutputSettingsView {
    required property QtObject outputManager
    model.manager: outputManager
}
)");
} // namespace

// Each scene has its own block and rig, so stored settings, flags and files do not carry over to
// the next one. The tray source is global and has to be put back by hand.
DORV_SCREENSHOT_SET(dorvOutput)
{
    {
        OutputShotRig rig;
        rig.make(true);
        // The counts follow from the fixture: one routed row for Music, one ready row for
        // Podcasts, the Editor failure and the missing Radio device. The settle step runs the
        // manager's queued work before the texts are counted.
        render(context, Shot{QStringLiteral("dorv-output-routes"),
                             outputScreenQml,
                             {{QStringLiteral("outputManager"), QVariant::fromValue<QObject *>(rig.manager.get())}},
                             800,
                             [&rig](QQuickItem *) { rig.settle(); },
                             both(texts(QStringLiteral("routes"),
                                        {{QStringLiteral("Routing"), 1},
                                         {QStringLiteral("Ready - routes as soon as it plays"), 1},
                                         {QStringLiteral("Couldn't tap the app's audio (7)."), 1},
                                         {QStringLiteral("Not open"), 2},
                                         {QStringLiteral("Unavailable"), 1},
                                         {QStringLiteral("Open"), 2},
                                         {QStringLiteral("Shares this audio: ana@example.com, ben@example.com"), 1}}),
                                  background(QStringLiteral("routes")))});
    }
    {
        OutputShotRig rig;
        rig.make(true);
        SimulatedAudioSystem audio;
        // Declared after the audio system and the rig, both of which it uses, so it is destroyed
        // before them.
        SoundServerStatus status(audio, rig.mainLoop);
        audio.setServerAvailable(false);
        // Lets the status object handle the loss of the server before the view is created.
        rig.mainLoop.runPending();
        // The fixture is that of the first scene, but the routed and the ready wording must both
        // drop to 0 and two rows wait for the server instead.
        render(context,
               Shot{QStringLiteral("dorv-output-sound-server-away"),
                    QStringLiteral(R"(
DorvOutputSettingsView {
    required property QtObject outputManager
    required property QtObject soundServer
    model.manager: outputManager
    model.soundServer: soundServer
}
)"),
                    {{QStringLiteral("outputManager"), QVariant::fromValue<QObject *>(rig.manager.get())},
                     {QStringLiteral("soundServer"), QVariant::fromValue<QObject *>(&status)}},
                    800,
                    [&rig](QQuickItem *) { rig.settle(); },
                    texts(QStringLiteral("sound server away"),
                          {{QStringLiteral("Sound server unavailable"), 1},
                           {QStringLiteral("Waiting for the sound server"), 2},
                           {QStringLiteral("Routing"), 0},
                           {QStringLiteral("Ready - routes as soon as it plays"), 0},
                           {QStringLiteral("Output devices show again once the sound server is back, and routes "
                                           "start again with it."),
                            1}})});
    }
    {
        OutputShotRig rig;
        // Set before make() so that the manager finds the permission denied from its very first
        // look.
        rig.permitted = false;
        rig.make(true);
        render(context, Shot{QStringLiteral("dorv-output-warnings"),
                             outputScreenQml,
                             {{QStringLiteral("outputManager"), QVariant::fromValue<QObject *>(rig.manager.get())}},
                             800,
                             [&rig](QQuickItem *root) {
                                 rig.settle();
                                 // This is a plain flag that notifies nobody. The view model's
                                 // appear is therefore invoked after the change, and the second
                                 // settle runs what that call queued.
                                 rig.voiceActive = true;
                                 QMetaObject::invokeMethod(root->property("model").value<QObject *>(), "appear");
                                 rig.settle();
                             },
                             texts(QStringLiteral("warnings"),
                                   {{QStringLiteral("System Audio Recording Permission Required"), 1},
                                    {QStringLiteral("Try Again"), 1}})});
    }
    {
        // A desktop without a tray: the menu-bar switch is off and disabled, and says why, though
        // it is on in the settings.
        OutputShotRig rig;
        // Stored as on, so that the switch being off can only come from the missing tray.
        rig.preferences.setBool(DorvOutputManager::showInMenuBarKey, true);
        rig.make(false);
        // This source is shared by the whole process and stays in force until it is replaced.
        TrayPresence::setSource([] { return false; });
        const QString name = QStringLiteral("dorv-output-no-tray");
        render(context,
               Shot{name, outputScreenQml,
                    {{QStringLiteral("outputManager"), QVariant::fromValue<QObject *>(rig.manager.get())}}, 800,
                    [&rig](QQuickItem *) { rig.settle(); },
                    both(texts(name, {{QStringLiteral("Not available on this desktop: No system tray runs here, so "
                                                      "Dorv's tray menu is not shown."),
                                       1}}),
                         [name](QQuickItem *root, const QImage &) {
                             // Looks the switch up by its object name. A null result fails the
                             // check below instead of being dereferenced.
                             QQuickItem *item = findItem(root, QStringLiteral("dorvOutput.menuBar"));
                             check(item && !item->isEnabled() && !item->property("checked").toBool(),
                                   name + QStringLiteral(": the menu-bar switch is off and disabled"));
                         })});
        // Removes the source again; otherwise the later scenes would also run as if there were no
        // tray.
        TrayPresence::setSource(nullptr);
        // Showing the switch as off must not write back to the preferences, so that the user's
        // choice survives on a desktop that has a tray.
        check(rig.manager->showInMenuBar(), name + QStringLiteral(": the stored setting stays on"));
    }
    {
        OutputShotRig rig;
        // With no browser found and make(false), both the app list and the profile list are empty,
        // and each must show its own placeholder text.
        rig.browser = false;
        rig.make(false);
        render(context,
               Shot{QStringLiteral("dorv-output-empty"),
                    outputScreenQml,
                    {{QStringLiteral("outputManager"), QVariant::fromValue<QObject *>(rig.manager.get())}},
                    800,
                    [&rig](QQuickItem *) { rig.settle(); },
                    texts(QStringLiteral("empty"), {{QStringLiteral("No apps are open right now."), 1},
                                                    {QStringLiteral("No separate Chrome profiles yet."), 1}})});
    }
    // Both sheets in a window 400 wide.
    for (const char *sheet : {"isPickingApp", "isAddingChromeProfile"}) {
        // The loop string does two jobs: it is the name of the QML property that opens the sheet
        // and the end of the shot's name.
        OutputShotRig rig;
        rig.make(true);
        renderSheetAtFourHundred(
            context, Shot{QStringLiteral("dorv-output-") + QLatin1String(sheet),
                          outputScreenQml,
                          {{QStringLiteral("outputManager"), QVariant::fromValue<QObject *>(rig.manager.get())}},
                          800,
                          [&rig, sheet](QQuickItem *root) {
                              // The screen settles while the sheet is still closed, then the sheet
                              // opens, and the second settle runs the work that opening it queued.
                              rig.settle();
                              root->setProperty(sheet, true);
                              rig.settle();
                          },
                          {}});
    }
    {
        OutputShotRig rig;
        rig.make(true);
        // Replaces the picker component to start it with a search text. The sheet lies in the
        // overlay, so windowTexts does the counting; Calendar at 0 proves that the filter is
        // applied.
        render(context, Shot{QStringLiteral("dorv-output-picker"),
                             QStringLiteral(R"(
DorvOutputSettingsView {
    required property QtObject outputManager
    model.manager: outputManager
    isPickingApp: true
    pickerSheet: Component {
        DorvOutputAppPicker {
            model.manager: outputManager
            model.searchText: "ma"
        }
    }
}
)"),
                             {{QStringLiteral("outputManager"), QVariant::fromValue<QObject *>(rig.manager.get())}},
                             800,
                             [&rig](QQuickItem *) { rig.settle(); },
                             windowTexts(QStringLiteral("picker"), {{QStringLiteral("Add an App"), 1},
                                                                    {QStringLiteral("Maps"), 1},
                                                                    {QStringLiteral("Mail"), 1},
                                                                    {QStringLiteral("Calendar"), 0}})});
    }
    // The states are set directly and no profile is copied, so the failure text is only a sample.
    // Texts here are read as Latin-1, so other characters would come out wrong.
    const struct {
        const char *name;
        bool working;
        const char *error;
    } sheets[] = {{"dorv-output-profile-idle", false, ""},
                  {"dorv-output-profile-copying", true, ""},
                  {"dorv-output-profile-failed", false, "Couldn't copy that profile: Profile 2 is no longer there."}};
    for (const auto &sheet : sheets) {
        // The progress text must be present once while working and absent in the other two cases.
        QList<std::pair<QString, int>> expected{{QStringLiteral("Add a Chrome Profile"), 1},
                                                {QStringLiteral("Copying profile…"), sheet.working ? 1 : 0}};
        // Tests the first character, so an empty string adds no expectation. The pointer itself
        // must not be null.
        if (*sheet.error)
            expected.append({QString::fromLatin1(sheet.error), 1});
        OutputShotRig rig;
        rig.make(true);
        // Written to the browser's own folder, apart from the Work profile's file, and before
        // render creates the sheet. One entry has an account and the other only a name.
        writeFile(
            rig.folder.file(QStringLiteral("own/Local State")),
            R"({"profile":{"info_cache":{"Default":{"name":"Home","user_name":"ana@example.com"},"Profile 2":{"name":"Side project"}}}})");
        // Qt.callLater puts the two model calls off until the sheet has been created and its
        // bindings are set. The profile is selected first and the state shown after it. The values
        // reach the nested component through the id "screen".
        render(context, Shot{QString::fromLatin1(sheet.name),
                             QStringLiteral(R"(
DorvOutputSettingsView {
    id: screen
    required property QtObject outputManager
    required property bool working
    required property string failure
    model.manager: outputManager
    isAddingChromeProfile: true
    profileSheet: Component {
        DorvChromeProfileSheet {
            model.manager: screen.outputManager
            Component.onCompleted: Qt.callLater(() => {
                model.select(0);
                model.showState(screen.working, screen.failure);
            })
        }
    }
}
)"),
                             {{QStringLiteral("outputManager"), QVariant::fromValue<QObject *>(rig.manager.get())},
                              {QStringLiteral("working"), sheet.working},
                              {QStringLiteral("failure"), QString::fromLatin1(sheet.error)}},
                             800,
                             [&rig](QQuickItem *) { rig.settle(); },
                             windowTexts(QString::fromLatin1(sheet.name), expected)});
    }
}
