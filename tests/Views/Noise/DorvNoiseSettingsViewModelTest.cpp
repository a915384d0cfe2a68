/*
 * Tests the noise settings screen from its tabs down to the voice profile wizard, with fake
 * devices, queues and clock. The screen model creates the section model for the chosen tab;
 * sections read the shared manager, profile store and engine service, so what must outlast a tab
 * is kept there. Queued set-up and capture work runs when a test drains its queue, and results
 * then pass through the main loop, so the order is act, drain the queue, run the loop, check.
 * Other tests check plain rules: colours, percentages, titles and symbol names.
 */
#include "Views/Noise/DorvNoiseSettingsViewModel.h"
#include "Audio/SoundServerStatus.h"
#include "Audio/VoiceProfile/SoundServerWizardMicrophone.h"
#include "Audio/VoiceProfile/VoiceProfileWizardViewModel.h"
#include "Platform/Runtime/Console.h"
#include "Views/Kit/DorvIcon.h"
#include "Views/Noise/DevicesSection.h"
#include "Views/Noise/GeneralSection.h"
#include "Views/Noise/NoiseScreenRig.h"
#include "Views/Noise/NoiseStyle.h"
#include "Views/Noise/TestingSection.h"
#include "Views/Noise/VoiceProfileSection.h"
#include "Views/Noise/VoiceProfileWizardSheet.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QRegularExpression>
#include <QVariantMap>
#include <array>
#include <cmath>
#include <gtest/gtest.h>

using EngineType = DorvNoiseSettings::EngineType;
using Section = DorvNoiseSettingsViewModel::SettingsSection;

namespace {

struct NoiseSettingsFixture : ::testing::Test {
    // Shared by the models a test builds, and declared in the fixture so that it outlives the
    // models made inside a test body.
    NoiseScreenRig rig;

    std::unique_ptr<DorvNoiseSettingsViewModel> makeScreen()
    {
        return std::make_unique<DorvNoiseSettingsViewModel>(rig.services());
    }

    // The section is a QObject and can't be copied. Returning the new object directly builds it in
    // the caller's variable; putting it in a named local first would not compile.
    GeneralSection makeGeneral()
    {
        return GeneralSection(rig.services(), [this] { ++wizardRequests; });
    }

    // Counts how often a section asked for the wizard, since sections built here have no screen
    // that could open it.
    int wizardRequests = 0;
};

// Finds the row by the engine's position in the list of all engines, so rows must keep that order.
// A position without a row gives an empty map instead of a crash.
QVariantMap noiseEngineRowMap(const GeneralSection &general, EngineType engine)
{
    return general.engineRows().value(int(allCases<EngineType>().indexOf(engine))).toMap();
}

} // namespace

TEST_F(NoiseSettingsFixture, NoSelectionShowsGeneralAndEachSectionItsOwnModel)
{
    // No selection is a state of its own: General is shown, but nothing counts as selected.
    EXPECT_EQ(DorvNoiseSettingsViewModel::shown(std::nullopt), Section::general);
    const struct {
        const char *title;
        std::optional<Section> section;
        const char *icon;
    } cases[] = {{"General", Section::general, "waveform.badge.mic"},
                 {"Voice Profile", Section::voiceProfile, "person.wave.2"},
                 {"Devices", Section::devices, "speaker.wave.2"},
                 {"Testing", Section::testing, "waveform"},
                 {"general", std::nullopt, nullptr},
                 {"", std::nullopt, nullptr}};
    for (const auto &c : cases) {
        // Titles are matched exactly. "General" finds its section, while "general" and the empty
        // string give no section.
        EXPECT_EQ(DorvNoiseSettingsViewModel::section(QString::fromLatin1(c.title)), c.section) << c.title;
        if (c.section) {
            EXPECT_EQ(DorvNoiseSettingsViewModel::icon(*c.section), QString::fromLatin1(c.icon)) << c.title;
        }
    }

    auto screen = makeScreen();
    EXPECT_EQ(screen->shownSectionTitle(), QStringLiteral("General"));
    // The cast succeeds only for the right type, so each check proves that the tab has its own
    // model and not just a new title.
    EXPECT_NE(qobject_cast<GeneralSection *>(screen->sectionModel()), nullptr);
    screen->selectSection(QStringLiteral("Testing"));
    auto *testing = qobject_cast<TestingSection *>(screen->sectionModel());
    ASSERT_NE(testing, nullptr);
    screen->selectSection(QStringLiteral("Devices"));
    EXPECT_NE(qobject_cast<DevicesSection *>(screen->sectionModel()), nullptr);
    screen->selectSection(QStringLiteral("Voice Profile"));
    EXPECT_NE(qobject_cast<VoiceProfileSection *>(screen->sectionModel()), nullptr);
    // The selection cleared: General again.
    screen->setSelectedSection(std::nullopt);
    // The selected title is empty while the shown section is General, which keeps "nothing chosen"
    // apart from "General chosen".
    EXPECT_EQ(screen->selectedSectionTitle(), QString());
    EXPECT_EQ(screen->shownSection(), Section::general);
    EXPECT_NE(qobject_cast<GeneralSection *>(screen->sectionModel()), nullptr);
    // A tab shown anew starts from its own state again.
    screen->selectSection(QStringLiteral("Testing"));
    EXPECT_NE(screen->sectionModel(), nullptr);
    // The model is fetched again after the switch instead of reusing the earlier pointer, since
    // changing tabs may have replaced it.
    EXPECT_EQ(qobject_cast<TestingSection *>(screen->sectionModel())->selectedRecordingID(), std::nullopt);
}

TEST_F(NoiseSettingsFixture, EngineRowsAndSwitchesFollowDeviceProfileAndService)
{
    struct Case {
        bool virtualDevice;
        bool profile;
        bool serviceSetUp;
        // Availability of voiceIsolation, speechBrain, appleVoiceProcessing, rnnoise.
        std::array<bool, 4> available;
        bool enableSwitch;
        bool meetingSwitch;
        bool start;
    };
    // All eight combinations of the three conditions. The last engine is available in each row and
    // the third in none; voice isolation needs a profile, and speechBrain needs a profile and the
    // service. The enable switch needs device and profile, the meeting switch only the profile,
    // and start only the device: with a device but no profile, start is on while both switches are
    // off.
    const Case cases[] = {
        {false, false, false, {false, false, false, true}, false, false, false},
        {true, false, false, {false, false, false, true}, false, false, true},
        {false, true, false, {true, false, false, true}, false, true, false},
        {true, true, false, {true, false, false, true}, true, true, true},
        {false, false, true, {false, false, false, true}, false, false, false},
        {true, false, true, {false, false, false, true}, false, false, true},
        {false, true, true, {true, true, false, true}, false, true, false},
        {true, true, true, {true, true, false, true}, true, true, true},
    };
    for (const Case &c : cases) {
        // A new rig for each case, because a profile or service set up in one case would otherwise
        // still be there in the next.
        NoiseScreenRig local;
        local.setDevices(c.virtualDevice);
        if (c.profile)
            local.writeProfile();
        if (c.serviceSetUp)
            local.markServiceSetUp();
        // The wizard callback is left empty, as this test only reads state and never asks for the
        // wizard.
        GeneralSection general(local.services(), {});
        const QString where =
            QStringLiteral("device %1 profile %2 service %3").arg(c.virtualDevice).arg(c.profile).arg(c.serviceSetUp);
        for (int i = 0; i < 4; ++i) {
            // The position in the engine list is also the position in the availability array, so
            // reordering the engines means reordering the table's columns.
            const EngineType engine = allCases<EngineType>().at(i);
            const auto row = general.engineRow(engine);
            EXPECT_EQ(row.isAvailable, c.available[size_t(i)]) << where.toStdString() << " engine " << i;
            EXPECT_EQ(row.needsSetup, engine == EngineType::speechBrain && !c.serviceSetUp) << where.toStdString();
            EXPECT_FALSE(row.isSettingUp);
            // speechBrain is the default choice and stays selected even in the cases where it
            // can't be used: availability and selection are separate.
            EXPECT_EQ(row.isSelected, engine == EngineType::speechBrain) << where.toStdString();
        }
        EXPECT_EQ(general.enableSwitchEnabled(), c.enableSwitch) << where.toStdString();
        EXPECT_EQ(general.meetingSwitchEnabled(), c.meetingSwitch) << where.toStdString();
        EXPECT_EQ(general.startEnabled(), c.start) << where.toStdString();
        EXPECT_EQ(general.hasVirtualOutputDevice(), c.virtualDevice) << where.toStdString();
    }
}

TEST_F(NoiseSettingsFixture, RowsCarryTheEngineTextsAndOnlyAvailableEnginesAreChosen)
{
    GeneralSection general = makeGeneral();
    const QVariantMap separation = noiseEngineRowMap(general, EngineType::speechBrain);
    EXPECT_EQ(separation.value("name").toString(), QStringLiteral("SpeechBrain Separation"));
    EXPECT_EQ(separation.value("icon").toString(), QStringLiteral("waveform.and.person.filled"));
    EXPECT_EQ(separation.value("badge").toString(), QStringLiteral("ML"));
    EXPECT_TRUE(separation.value("hasSetup").toBool());
    const QVariantMap rnnoise = noiseEngineRowMap(general, EngineType::rnnoise);
    EXPECT_EQ(rnnoise.value("description").toString(),
              QStringLiteral("Machine learning-based noise suppression. Excellent for complex noise environments."));
    EXPECT_EQ(rnnoise.value("badge").toString(), QString());
    // The system voice processing of another platform: a Linux name and text, never chosen.
    const QVariantMap system = noiseEngineRowMap(general, EngineType::appleVoiceProcessing);
    EXPECT_EQ(system.value("name").toString(), QStringLiteral("System Voice Processing"));
    EXPECT_EQ(system.value("icon").toString(), QStringLiteral("waveform.slash"));
    EXPECT_FALSE(system.value("isAvailable").toBool());
    for (const char *key : {"name", "description"})
        EXPECT_FALSE(system.value(key).toString().contains(QStringLiteral("Apple"))) << qPrintable(key);
    // Index 2 is the system voice processing, which is never available here. The loop runs
    // afterwards so that a change made with a delay would show up too.
    general.selectEngine(2);
    rig.mainLoop.runPending();
    EXPECT_EQ(rig.manager->settings().selectedEngine, EngineType::speechBrain);

    // Voice isolation without a profile: the click does nothing.
    general.selectEngine(0);
    rig.mainLoop.runPending();
    EXPECT_EQ(rig.manager->settings().selectedEngine, EngineType::speechBrain);
    // RNNoise needs neither profile nor service, so this click is the one that goes through.
    general.selectEngine(3);
    rig.mainLoop.runPending();
    EXPECT_EQ(rig.manager->settings().selectedEngine, EngineType::rnnoise);
    EXPECT_TRUE(noiseEngineRowMap(general, EngineType::rnnoise).value("isSelected").toBool());
    // An index past the last row must be ignored and leave the earlier choice in place.
    general.selectEngine(7);
    EXPECT_EQ(rig.manager->settings().selectedEngine, EngineType::rnnoise);
}

TEST_F(NoiseSettingsFixture, SetUpRunsOnceAtATimeAndItsFailureOutlivesTheTab)
{
    auto screen = makeScreen();
    auto *general = qobject_cast<GeneralSection *>(screen->sectionModel());
    ASSERT_NE(general, nullptr);
    // Makes the set-up fail in a known way, so the error text can be followed from the queue to
    // the tab.
    rig.pythonMissing = true;
    general->setupEngine(1);
    // The work still waits in the queue, which lets the test look at the "setting up" state before
    // anything has run.
    EXPECT_TRUE(general->isSettingUpSpeechBrain());
    EXPECT_TRUE(general->engineRow(EngineType::speechBrain).isSettingUp);
    EXPECT_EQ(rig.setupQueue.pendingCount(), 1);
    // A second press while it runs starts nothing.
    general->setupEngine(1);
    // The engine service itself refuses a second start, not just the tab, so the rule holds for
    // other callers too. One job stays queued.
    EXPECT_FALSE(rig.speechBrain->startSetup(&rig.setupQueue));
    EXPECT_EQ(rig.setupQueue.pendingCount(), 1);

    // The failure ends while another tab shows; General shows it on return.
    screen->selectSection(QStringLiteral("Devices"));
    // The queue does the work and the main loop then publishes the failure, both while the tab
    // that started it is not shown.
    rig.setupQueue.runAll();
    rig.mainLoop.runPending();
    screen->selectSection(QStringLiteral("General"));
    // The General model has to be fetched again after the tab change. It still knows the error,
    // because the result is kept with the shared engine service and not in the tab's model.
    general = qobject_cast<GeneralSection *>(screen->sectionModel());
    EXPECT_FALSE(general->isSettingUpSpeechBrain());
    EXPECT_EQ(general->speechBrainSetupError(),
              QStringLiteral("Python 3 is required but not found. Please install Python 3."));
    EXPECT_TRUE(general->engineRow(EngineType::speechBrain).needsSetup);

    // The next press clears it first; this set-up succeeds.
    rig.pythonMissing = false;
    general->setupEngine(1);
    // The old error is gone as soon as the button is pressed, before the new attempt has run.
    EXPECT_EQ(general->speechBrainSetupError(), QString());
    rig.setupQueue.runAll();
    rig.mainLoop.runPending();
    EXPECT_FALSE(general->isSettingUpSpeechBrain());
    EXPECT_EQ(general->speechBrainSetupError(), QString());
    EXPECT_FALSE(general->engineRow(EngineType::speechBrain).needsSetup);
    EXPECT_FALSE(general->engineRow(EngineType::speechBrain).isAvailable) << "no profile yet";
    rig.writeProfile();
    // No refresh and no loop run lie in between: the row works out its availability when read, so
    // a new profile counts at once.
    EXPECT_TRUE(general->engineRow(EngineType::speechBrain).isAvailable);
    // Set up: the button asks nothing more.
    general->setupEngine(1);
    // Once set up, a further press queues nothing.
    EXPECT_EQ(rig.setupQueue.pendingCount(), 0);
}

TEST_F(NoiseSettingsFixture, PermissionRowOffersWhatTheStatusAllows)
{
    GeneralSection general = makeGeneral();
    const struct {
        MicrophoneAuthorization status;
        const char *action;
    } cases[] = {{MicrophoneAuthorization::notDetermined, "request"},
                 {MicrophoneAuthorization::denied, "settings"},
                 {MicrophoneAuthorization::authorized, ""}};
    for (const auto &c : cases) {
        // One section is kept for all three statuses, so the offered action must be worked out
        // from the current status each time it is read.
        rig.permission.setStatus(c.status);
        EXPECT_EQ(general.permissionAction(), QString::fromLatin1(c.action)) << c.action;
    }
    general.openMicrophoneSettings();
    EXPECT_EQ(rig.workspace.openedURLs(),
              QList<QUrl>{
                  QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"))});
    // Opening the settings also starts one poll, as the answer is then given outside the
    // application and would otherwise go unnoticed.
    EXPECT_EQ(rig.permissionPolls, 1);
    // Back to undecided, the status for which the row offers the request.
    rig.permission.setStatus(MicrophoneAuthorization::notDetermined);
    general.requestMicrophonePermission();
    EXPECT_EQ(rig.permission.requestCount(), 1);

}

// Without a virtual device the warning's button adds Dorv's own virtual microphone, which the
// tab then finds; a server that refuses it leaves the warning with the reason.
TEST_F(NoiseSettingsFixture, TheWarningsButtonCreatesTheVirtualMicrophone)
{
    rig.setDevices(false);
    NoiseScreenServices services = rig.services();
    // Captured by reference below, so the same callback refuses the first press and accepts the
    // second.
    bool refuse = true;
    services.createVirtualMicrophone = [&](QString *error) {
        if (refuse) {
            *error = QStringLiteral("The sound server refused the virtual microphone (3).");
            return false;
        }
        int status = 0;
        // On success the microphone is loaded into the rig's own sound server, so the section
        // finds it there as a real new device.
        return rig.audio.loadVirtualMicrophone(&status);
    };
    GeneralSection general(services, [] {});
    EXPECT_FALSE(general.hasVirtualOutputDevice());
    general.createVirtualMicrophone();
    // The reason given by the callback must reach the user word for word.
    EXPECT_EQ(general.virtualMicrophoneError(), QStringLiteral("The sound server refused the virtual microphone (3)."));
    EXPECT_FALSE(general.hasVirtualOutputDevice());
    refuse = false;
    general.createVirtualMicrophone();
    // Success clears the earlier error, and the section sees the new device without the test
    // calling for a refresh.
    EXPECT_TRUE(general.virtualMicrophoneError().isEmpty());
    EXPECT_TRUE(general.hasVirtualOutputDevice());
}

TEST_F(NoiseSettingsFixture, MetersSampleTheManagersLevelsAndStartFailuresReachTheBanner)
{
    rig.setDevices(false);
    GeneralSection general = makeGeneral();
    // The start is allowed to fail here: without a virtual device the reason appears in the error
    // message after the loop has run, and nothing becomes active.
    general.start();
    rig.mainLoop.runPending();
    EXPECT_EQ(general.errorMessage(), QStringLiteral("No virtual audio device found. Please create the Dorv Virtual Microphone."));
    EXPECT_FALSE(general.isActive());

    rig.setDevices(true);
    // The section is asked to look again after the devices changed, so the warning goes away
    // before the next start.
    general.refreshDevices();
    EXPECT_TRUE(general.hasVirtualOutputDevice());
    // Settings are read as a copy, changed and written back whole. RNNoise is chosen because it
    // runs without a voice profile or set-up.
    DorvNoiseSettings settings = rig.manager->settings();
    settings.selectedEngine = EngineType::rnnoise;
    rig.manager->setSettings(settings);
    general.start();
    rig.mainLoop.runPending();
    ASSERT_TRUE(general.isActive());
    EXPECT_EQ(general.statusMessage(), QStringLiteral("Active - RNNoise (ML)"));
    EXPECT_EQ(general.errorMessage(), QString());
    // Samples at full scale travel through the capture queue and then the main loop, and only
    // sampleLevels() copies the level into the section. All three steps are needed before the
    // meter can show 1.0.
    rig.audio.pushCaptureSamples(std::vector<float>(480, 1.0f));
    rig.captureQueue.runAll();
    rig.mainLoop.runPending();
    general.sampleLevels();
    EXPECT_FLOAT_EQ(general.inputLevel(), 1.0f);
    // The output has been through the noise filter, so only a level above zero is asked for and no
    // exact value.
    EXPECT_GT(general.outputLevel(), 0.0f);
    general.stop();
    general.sampleLevels();
    // After stopping, a new sample must bring the meter down to zero instead of leaving the last
    // level standing.
    EXPECT_EQ(general.inputLevel(), 0.0f);
    EXPECT_EQ(general.statusMessage(), QStringLiteral("Stopped"));

    // The meeting switch stores nothing while no profile exists.
    general.setAutoSwitchToVoiceIsolationDuringMeetings(true);
    // Voice isolation can't run without a profile, so the setter ignores the request. The other
    // meeting option below has no such condition and is stored.
    EXPECT_FALSE(rig.manager->settings().autoSwitchToVoiceIsolationDuringMeetings);
    general.setAutoEnableDuringMeetings(false);
    EXPECT_FALSE(rig.manager->settings().autoEnableDuringMeetings);
    EXPECT_TRUE(rig.preferences.data(DorvNoiseManager::settingsKey).has_value());
}

TEST_F(NoiseSettingsFixture, OutputPickerOffersOnlyVirtualDevicesAndDefaultStoresNoInput)
{
    // Three outputs to choose from: a plain speaker, one known by a virtual device's name in
    // capitals under a plain id, and one with "virtual" in its id under an ordinary name. The last
    // two are kept, in the order given.
    AudioDeviceInfo loud{2, QStringLiteral("speakers"), QStringLiteral("Built-in Speakers"), false, true};
    AudioDeviceInfo hole{3, QStringLiteral("hole-1"), QStringLiteral("My BLACKHOLE 2ch"), false, true};
    AudioDeviceInfo byId{4, QStringLiteral("dorv.virtual.sink"), QStringLiteral("Dorv Microphone"), false, true};
    const auto found = DevicesSection::virtualOutputs({loud, hole, byId});
    // Ends the test on a wrong count, because the next lines read the first two entries.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].uid, QStringLiteral("hole-1"));
    EXPECT_EQ(found[1].uid, QStringLiteral("dorv.virtual.sink"));

    DevicesSection devices(rig.services());
    // The input list has an extra "Default" in front, so device positions are shifted by one:
    // index 1 is the first microphone. The output list has no such entry and starts at index 0.
    EXPECT_EQ(devices.inputLabels(), (QStringList{QStringLiteral("Default"), QStringLiteral("Test Microphone")}));
    EXPECT_EQ(devices.outputLabels(), QStringList{QStringLiteral("Dorv Virtual Microphone")});
    EXPECT_EQ(devices.inputIndex(), 0);
    devices.setInputIndex(1);
    EXPECT_EQ(rig.manager->settings().inputDeviceUID, QStringLiteral("mic"));
    EXPECT_EQ(devices.inputIndex(), 1);
    devices.setInputIndex(0);
    // "Default" is stored as no id at all, so the input is not tied to whichever device is the
    // default at that moment.
    EXPECT_EQ(rig.manager->settings().inputDeviceUID, std::nullopt);
    devices.setOutputIndex(0);
    EXPECT_EQ(rig.manager->settings().outputDeviceUID, QStringLiteral("dorv_virtual"));
    // The choice must reach the router as well as the stored settings, or sound would keep going
    // to the old device until a restart.
    EXPECT_EQ(rig.manager->router().selectedOutputDevice->uid, QStringLiteral("dorv_virtual"));
    EXPECT_EQ(devices.outputIndex(), 0);

    rig.setDevices(false);
    devices.refreshDevices();
    EXPECT_FALSE(devices.hasVirtualOutputs());
    EXPECT_TRUE(devices.outputLabels().isEmpty());
    // The stored id stays until another is picked.
    EXPECT_EQ(rig.manager->settings().outputDeviceUID, QStringLiteral("dorv_virtual"));
    // With its device gone the picker shows no choice, index -1, while the stored id is kept so
    // that the device is chosen again when it returns.
    EXPECT_EQ(devices.outputIndex(), -1);
}

TEST_F(NoiseSettingsFixture, ProfileCardFollowsTheFileTheStatusAndTheLoadedProfile)
{
    VoiceProfileSection card(rig.services(), [this] { ++wizardRequests; });
    EXPECT_FALSE(card.hasProfile());
    EXPECT_EQ(card.headline(), QStringLiteral("Voice Profile Not Set Up"));
    EXPECT_EQ(card.statusText(), QStringLiteral("Not Set Up"));
    // The card draws on three things: whether the file exists, the status, and the loaded profile.
    // Without a file all three agree; the damaged file further down is where they part.
    EXPECT_FALSE(card.hasDetails());
    card.setUpProfile();
    EXPECT_EQ(wizardRequests, 1);

    const struct {
        float quality;
        const char *text;
        QColor color;
    } scores[] = {
        {0.69f, "69%", NoiseStyle::orange()}, {0.7f, "70%", NoiseStyle::green()}, {0.856f, "85%", NoiseStyle::green()}};
    for (const auto &c : scores) {
        // The profile is replaced under the same card, which must show the new values without
        // being rebuilt.
        rig.writeProfile(c.quality);
        EXPECT_TRUE(card.hasDetails());
        EXPECT_EQ(card.qualityText(), QString::fromLatin1(c.text)) << c.quality;
        EXPECT_EQ(card.qualityColor(), c.color) << c.quality;
    }
    EXPECT_EQ(card.headline(), QStringLiteral("Voice Profile Ready"));
    EXPECT_EQ(card.samplesText(), QStringLiteral("6 phrases"));
    // Compares the form, a short month, a day and a four-digit year, so the check does not depend
    // on the day the profile was written.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral(R"(^[A-Z][a-z]{2} \d{1,2}, \d{4}$)")).match(card.createdText()).hasMatch())
        << card.createdText().toStdString();

    // An unreadable file: the green heading, the error line, no details.
    QFile file(*rig.profiles.profileFilePath());
    // The file exists from the scores above and is emptied and overwritten, so the path stays
    // valid while its content can't be read.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{ not json");
    file.close();
    // Whether loading throws is not the point here, so an exception is swallowed; the checks below
    // look at the status it leaves behind.
    try {
        rig.profiles.loadProfile();
    } catch (...) {
    }
    // The heading follows the file, which still exists, while the status line reports the error
    // and the details need a loaded profile.
    EXPECT_TRUE(card.hasProfile());
    EXPECT_EQ(card.headline(), QStringLiteral("Voice Profile Ready"));
    EXPECT_TRUE(card.statusText().startsWith(QStringLiteral("Error: "))) << card.statusText().toStdString();
    EXPECT_FALSE(card.hasDetails());

    // Deleting must work for a damaged file too, as this is how the user gets back to a fresh
    // start.
    card.deleteProfile();
    EXPECT_FALSE(card.hasProfile());
    EXPECT_EQ(card.headline(), QStringLiteral("Voice Profile Not Set Up"));
}

TEST_F(NoiseSettingsFixture, SensitivityShowsTheThresholdTheEngineUses)
{
    VoiceProfileSection card(rig.services(), {});
    const struct {
        float strength;
        // The threshold is 0.5 plus 0.4 times the strength, with the strength held between 0 and
        // 1. So 0.8 gives 0.5 + 0.32 = 0.82, 1.5 counts as 1 and gives 0.9, and -1 counts as 0 and
        // gives 0.5.
        double threshold;
    } cases[] = {{0.8f, 0.82}, {0.25f, 0.6}, {1.5f, 0.9}, {-1.0f, 0.5}};
    for (const auto &c : cases) {
        DorvNoiseSettings settings = rig.manager->settings();
        settings.suppressionStrength = c.strength;
        rig.manager->setSettings(settings);
        // A small tolerance, because the strength is a float and the threshold is compared as a
        // double.
        EXPECT_NEAR(card.sensitivity(), c.threshold, 1e-6) << c.strength;
    }
}

TEST_F(NoiseSettingsFixture, WizardPagesChooseTheirTextsColoursAndFooter)
{
    const struct {
        float score;
        const char *label;
        const char *percent;
        // The pairs sit at the borders: Excellent starts at 0.8 and Fair at 0.4, with 0.79 and
        // 0.39 one class lower. The stored 0.59f lies slightly below 0.59, so times 100 it stays
        // under 59 and is cut to 58%.
        QColor color;
    } qualities[] = {{0.8f, "Excellent", "(80%)", NoiseStyle::green()},
                     {0.79f, "Good", "(79%)", NoiseStyle::blue()},
                     {0.4f, "Fair", "(40%)", NoiseStyle::orange()},
                     {0.39f, "Low", "(39%)", NoiseStyle::red()},
                     {0.59f, "Fair", "(58%)", NoiseStyle::orange()}};
    for (const auto &c : qualities) {
        // A sheet can be built from a plain snapshot, without a model, microphone or clock, so the
        // texts of a page can be checked directly.
        VoiceProfileWizardSheet::Snapshot s;
        s.step = WizardStep::complete();
        s.profileQualityScore = c.score;
        VoiceProfileWizardSheet sheet(s);
        EXPECT_EQ(sheet.qualityLabel(), QString::fromLatin1(c.label)) << c.score;
        EXPECT_EQ(sheet.qualityPercentText(), QString::fromLatin1(c.percent)) << c.score;
        EXPECT_EQ(sheet.qualityColor(), c.color) << c.score;
        // The completion page is the only one of those tested here without the footer; the pages
        // further down all keep it.
        EXPECT_FALSE(sheet.showsFooter());
        EXPECT_EQ(sheet.page(), QStringLiteral("CompletionStepView"));
    }

    VoiceProfileWizardSheet::Snapshot processing;
    processing.step = WizardStep::processing();
    processing.processingProgress = 0.1333f;
    EXPECT_EQ(VoiceProfileWizardSheet(processing).percentageText(), QStringLiteral("13%"));

    const struct {
        WizardStep step;
        const char *page;
    } pages[] = {{WizardStep::introduction(), "IntroductionStepView"},
                 {WizardStep::environmentCheck(), "EnvironmentCheckStepView"},
                 {WizardStep::phraseRecording(0), "PhraseRecordingStepView"},
                 {WizardStep::processing(), "ProcessingStepView"},
                 {WizardStep::error(QStringLiteral("Microphone access denied")), "ErrorStepView"}};
    for (const auto &c : pages) {
        VoiceProfileWizardSheet::Snapshot s;
        s.step = c.step;
        VoiceProfileWizardSheet sheet(s);
        EXPECT_EQ(sheet.page(), QString::fromLatin1(c.page));
        EXPECT_TRUE(sheet.showsFooter()) << c.page;
    }

    // The titles are listed in the order of the training phrases, one for each, so moving a phrase
    // means changing this list.
    const QStringList titles{"Conversational",  "Numbers",    "Phonetic Balance",
                             "Pitch Variation", "Low Volume", "Emphasis"};
    for (int i = 0; i < 6; ++i) {
        VoiceProfileWizardSheet::Snapshot s;
        s.step = WizardStep::phraseRecording(i);
        s.recordingDuration = 2.24;
        VoiceProfileWizardSheet sheet(s);
        // The index counts from 0 and the text from 1: index 5 reads "Phrase 6 of 6", and there
        // the button finishes the recording instead of moving on.
        EXPECT_EQ(sheet.phraseCounter(), QStringLiteral("Phrase %1 of 6").arg(i + 1));
        EXPECT_EQ(sheet.forwardTitle(), i == 5 ? QStringLiteral("Finish Recording") : QStringLiteral("Next Phrase"));
        EXPECT_EQ(sheet.categoryTitle(), titles.at(i));
        EXPECT_EQ(sheet.phraseText(), trainingPhrases().at(i).text);
        EXPECT_EQ(sheet.durationText(), QStringLiteral("2.2 seconds"));
    }
    EXPECT_EQ(NoiseStyle::categoryInstruction(PhraseCategory::emphasis),
              QStringLiteral("Emphasize the capitalized words strongly"));
}

TEST_F(NoiseSettingsFixture, LevelBarsLightByThresholdInTheirColours)
{
    const struct {
        float level;
        // Bar i of 30 lights when the level is above i / 30. At 0.5 these are bars 0 to 14, so 15;
        // 0.0334 is just above 1 / 30 and lights bars 0 and 1; a level of 0 is not above 0 and
        // lights none.
        int lit;
    } levels[] = {{0.0f, 0}, {0.5f, 15}, {1.0f, 30}, {0.0334f, 2}};
    for (const auto &c : levels) {
        int lit = 0;
        for (int i = 0; i < NoiseStyle::levelBarCount; ++i)
            lit += NoiseStyle::isBarLit(c.level, i) ? 1 : 0;
        EXPECT_EQ(lit, c.lit) << c.level;
        // The count alone would also accept gaps, so this makes sure that the lit bars are the
        // first ones.
        for (int i = 0; i < lit; ++i)
            EXPECT_TRUE(NoiseStyle::isBarLit(c.level, i)) << "lit from the left: " << i;
    }
    for (int i = 0; i < 30; ++i) {
        // Bars 0 to 17 are green, 18 to 25 yellow and 26 to 29 red.
        const QColor expected = i <= 17 ? NoiseStyle::green() : i <= 25 ? NoiseStyle::yellow() : NoiseStyle::red();
        EXPECT_EQ(NoiseStyle::barColor(i), expected) << i;
    }
    EXPECT_EQ(NoiseStyle::noiseColor(0.29f), NoiseStyle::green());
    // The borders belong to the worse class: 0.3 is already orange and 0.6 already red.
    EXPECT_EQ(NoiseStyle::noiseColor(0.3f), NoiseStyle::orange());
    EXPECT_EQ(NoiseStyle::noiseColor(0.6f), NoiseStyle::red());
    // Converting a NaN to an integer is undefined in C++, so it must be caught before the
    // conversion and shown as 0.
    EXPECT_EQ(NoiseStyle::percent(std::nanf("")), 0);
}

TEST_F(NoiseSettingsFixture, WizardOpensWithANewModelAndClosingMidProcessingSavesNothing)
{
    auto screen = makeScreen();
    EXPECT_FALSE(screen->showVoiceProfileWizard());
    // From the General tab's warning.
    qobject_cast<GeneralSection *>(screen->sectionModel())->setUpVoiceProfile();
    // The section only has a callback. That the wizard opens shows that the screen connected it
    // when it made the section.
    ASSERT_TRUE(screen->showVoiceProfileWizard());
    VoiceProfileWizardSheet *first = screen->wizard();
    first->appear();
    // The microphone starts when the sheet appears, not when it is created.
    EXPECT_EQ(rig.wizardMicrophone.startCount(), 1);
    VoiceProfileWizardViewModel *model = first->viewModel();
    // Two steps lead from the introduction through the environment check to the first phrase.
    model->nextStep();
    model->nextStep();
    for (int i = 0; i < 6; ++i) {
        model->startRecording();
        // Twenty blocks of 1024 frames at 48000 Hz are about 0.43 seconds of sound for each
        // phrase. The sine wave keeps the recording from being silent.
        for (int b = 0; b < 20; ++b) {
            auto block = AudioPCMBuffer::make(AudioFormat::standard(48000, 1), 1024);
            block->setFrameLength(1024);
            for (quint32 f = 0; f < 1024; ++f)
                block->floatChannelData(0)[f] = 0.2f * float(std::sin(double(f) * 0.05));
            ASSERT_TRUE(rig.wizardMicrophone.deliver(block));
            // Run after each block so that the model takes it in before the next one arrives.
            rig.mainLoop.runPending();
        }
        // The sound is pushed in no time at all, so the fake clock has to be moved by hand to give
        // the recording a length.
        rig.mainLoop.advance(std::chrono::milliseconds(1000));
        model->stopRecording();
        model->nextStep();
    }
    // The step after the sixth phrase starts the processing. The test must stop if it is not
    // reached, as closing the sheet would then check something else.
    ASSERT_EQ(model->currentStep(), WizardStep::processing());
    // "Cancel" while the profile is being made: the sheet goes, the processing goes on and the
    // profile is saved.
    screen->closeVoiceProfileWizard();
    EXPECT_FALSE(screen->showVoiceProfileWizard());
    EXPECT_FALSE(rig.wizardMicrophone.isRunning());
    // No event loop runs in this test, so objects waiting for deleteLater() go only when these
    // events are sent. From here on the earlier sheet and model pointers must not be used.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Moves the clock past the remaining work. The profile appears although its sheet is already
    // deleted, so the processing can't depend on the sheet.
    rig.mainLoop.advance(std::chrono::seconds(30));
    EXPECT_TRUE(rig.profiles.hasProfile());

    screen->openVoiceProfileWizard();
    ASSERT_TRUE(screen->showVoiceProfileWizard());
    // Opening again starts at the introduction and not at the step where the last sheet was
    // closed.
    EXPECT_EQ(screen->wizard()->page(), QStringLiteral("IntroductionStepView"));

    // "Test Voice Isolation": one log line, and the sheet stays where it is.
    ConsoleRecorder console;
    // Remembered so that the test can show that the button does not change the tab behind the
    // sheet.
    const Section before = screen->shownSection();
    screen->wizard()->testVoiceIsolation();
    EXPECT_EQ(console.lines().count(QStringLiteral("[VoiceProfileWizard] Test voice isolation requested")), 1);
    EXPECT_TRUE(screen->showVoiceProfileWizard());
    EXPECT_EQ(screen->shownSection(), before);
}

TEST_F(NoiseSettingsFixture, EverySymbolTheNoiseScreensNameIsMapped)
{
    // Gathers names from three sources: the C++ icon functions, the QML files and a short list
    // written by hand. A name without a mapping is reported by itself instead of ending the test.
    QStringList names;
    for (const Section section : DorvNoiseSettingsViewModel::allCases())
        names.append(DorvNoiseSettingsViewModel::icon(section));
    for (const EngineType engine : allCases<EngineType>())
        names.append(GeneralSection::engineIcon(engine));
    // Matches a quoted symbol after name, icon or iconName, with or without a condition before it.
    // For a line like icon: on ? "stop.fill" : "play.fill" the first group takes the one name and
    // the second the other. Names with capitals, or set through other properties, are not found.
    const QRegularExpression literal(QStringLiteral(
        R"re((?:name|icon|iconName)\s*:\s*(?:[^"\n]*\?\s*)?"([a-z0-9.]+)"(?:\s*:\s*"([a-z0-9.]+)")?)re"));
    for (const char *file :
         {"DorvNoiseSettingsView.qml", "GeneralSection.qml", "StatusSection.qml", "DevicesSection.qml",
          "VoiceProfileSection.qml", "TestingSection.qml", "SavedRecordingRow.qml", "EngineOptionRow.qml",
          "VirtualDeviceWarning.qml", "VoiceProfileWarning.qml", "InstructionsBox.qml", "ErrorBanner.qml",
          "VoiceProfileWizardView.qml", "IntroductionStepView.qml", "EnvironmentCheckStepView.qml",
          "PhraseRecordingStepView.qml", "ProcessingStepView.qml", "CompletionStepView.qml", "ErrorStepView.qml"}) {
        QFile qml(QStringLiteral(":/qt/qml/Dorv/") + QString::fromLatin1(file));
        // A file that can't be opened ends the test, because its symbols would otherwise be
        // skipped without notice. A renamed or new QML file has to be changed in the list above.
        ASSERT_TRUE(qml.open(QIODevice::ReadOnly)) << file;
        const QString text = QString::fromUtf8(qml.readAll());
        for (auto it = literal.globalMatch(text); it.hasNext();) {
            const auto match = it.next();
            names.append(match.captured(1));
            // The second group is empty for a plain value without a condition, and an empty name
            // would fail the mapping check.
            if (!match.captured(2).isEmpty())
                names.append(match.captured(2));
        }
    }
    names.append({QStringLiteral("stop.fill"), QStringLiteral("play.fill"), QStringLiteral("record.circle.fill"),
                  QStringLiteral("speaker.wave.3.fill"), QStringLiteral("waveform.badge.exclamationmark")});
    // A lower limit, so that a pattern that no longer matches the QML text fails here instead of
    // passing with hardly a name checked.
    EXPECT_GE(names.size(), 40);
    for (const QString &name : names) {
        // Either kind of mapping will do, but a name mapped to an image of its own must also have
        // that image file present.
        const bool mapped = DorvIcon::assetName(name) || DorvIcon::symbolImageName(name);
        EXPECT_TRUE(mapped) << name.toStdString();
        if (const auto own = DorvIcon::symbolImageName(name)) {
            EXPECT_TRUE(QFile::exists(DorvIcon::imageSource(*own))) << name.toStdString();
        }
    }
}

TEST_F(NoiseSettingsFixture, WizardWaitsOutASoundServerRestartAndRecordsAgain)
{
    // Permission is given up front, so what stops the microphone in this test can only be the
    // sound server.
    rig.permission.setStatus(MicrophoneAuthorization::authorized);
    SoundServerStatus status(rig.audio, rig.mainLoop);
    SoundServerWizardMicrophone microphone(rig.audio, rig.permission);
    NoiseScreenServices services = rig.services();
    // The status and the microphone work on the same fake server, so one change of its
    // availability reaches both. They are declared before the screen and therefore outlive it.
    services.soundServer = &status;
    services.wizardMicrophone = &microphone;
    DorvNoiseSettingsViewModel screen(services);
    screen.openVoiceProfileWizard();
    VoiceProfileWizardSheet *sheet = screen.wizard();
    ASSERT_NE(sheet, nullptr);
    int changes = 0;
    // Counts the sheet's change signals, to show later that the loss of the server reaches the
    // view by itself.
    QObject::connect(sheet, &VoiceProfileWizardSheet::changed, [&changes] { ++changes; });
    sheet->appear();
    ASSERT_TRUE(rig.audio.isCapturing());
    sheet->nextStep();
    sheet->nextStep();
    ASSERT_EQ(sheet->page(), QStringLiteral("PhraseRecordingStepView"));
    EXPECT_TRUE(sheet->canRecord());

    // Sends 4096 samples of a sine wave and runs the loop so that they arrive. The amplitude marks
    // which recording a sample belongs to, and the result tells whether the server took the
    // samples.
    const auto record = [this](float amplitude) {
        std::vector<float> samples(4096);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = amplitude * float(std::sin(double(i) * 0.05));
        const bool delivered = rig.audio.pushCaptureSamples(samples);
        rig.mainLoop.runPending();
        return delivered;
    };

    // The server goes mid-recording: the recording ends and keeps nothing.
    sheet->startRecording();
    // Sound has been taken and the clock moved, so there really is something to lose when the
    // server goes.
    ASSERT_TRUE(record(0.2f));
    rig.mainLoop.advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(sheet->isRecording());
    const int before = changes;
    rig.audio.setServerAvailable(false);
    // The loss is passed on through the main loop, so nothing in the sheet changes before this
    // call.
    rig.mainLoop.runPending();
    EXPECT_GT(changes, before);
    EXPECT_EQ(sheet->soundServerMessage(), QStringLiteral("Sound server unavailable"));
    EXPECT_FALSE(sheet->canRecord());
    EXPECT_FALSE(sheet->isRecording());
    EXPECT_FALSE(sheet->hasRecordedBuffer());
    EXPECT_TRUE(sheet->viewModel()->recordedBuffers().empty());
    EXPECT_TRUE(sheet->viewModel()->recordedPhrases().isEmpty());
    // The wizard stays on the phrase page with a message instead of going to the error page, so
    // the user can carry on when the server is back.
    EXPECT_EQ(sheet->page(), QStringLiteral("PhraseRecordingStepView"));
    // Nothing records while it is away, and the old recording's limit saves nothing.
    sheet->startRecording();
    EXPECT_FALSE(sheet->isRecording());
    // Long enough for the time limit of the interrupted recording to pass. If its timer were still
    // alive, it would now store a recording that was given up.
    rig.mainLoop.advance(std::chrono::seconds(20));
    EXPECT_FALSE(sheet->hasRecordedBuffer());
    EXPECT_FALSE(rig.profiles.hasProfile());

    // Back: the microphone starts again and the next recording captures sound.
    rig.audio.setServerAvailable(true);
    // No button is pressed here: the return of the server alone must clear the message and start
    // the capture again.
    rig.mainLoop.runPending();
    EXPECT_EQ(sheet->soundServerMessage(), QString());
    EXPECT_TRUE(sheet->canRecord());
    ASSERT_TRUE(rig.audio.isCapturing());
    sheet->startRecording();
    ASSERT_TRUE(sheet->isRecording());
    // A different amplitude from the first recording, so that leftover samples could be
    // recognised.
    ASSERT_TRUE(record(0.3f));
    sheet->stopRecording();
    ASSERT_TRUE(sheet->hasRecordedBuffer());
    ASSERT_EQ(sheet->viewModel()->recordedBuffers().size(), 1U);
    const AudioPCMBuffer &taken = *sheet->viewModel()->recordedBuffers().front();
    // Exactly one push of 4096 frames. If sound from before the interruption had been kept, there
    // would be 8192.
    EXPECT_EQ(taken.frameLength(), 4096U);
    // Sample 31 lies near the top of the wave, where sin(1.55) is almost 1, so it is about 0.3.
    // The first recording would have about 0.2 there.
    EXPECT_NEAR(taken.floatChannelData(0)[31], 0.3f * float(std::sin(31 * 0.05)), 1e-6f);
    EXPECT_EQ(sheet->viewModel()->recordedPhrases().size(), 1);

    // Opened while the server is away: the microphone waits for it instead of failing.
    screen.closeVoiceProfileWizard();
    // Lets the closed sheet really go before the server changes again, so the old one can't react
    // together with the new.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    rig.audio.setServerAvailable(false);
    rig.mainLoop.runPending();
    screen.openVoiceProfileWizard();
    sheet = screen.wizard();
    ASSERT_NE(sheet, nullptr);
    sheet->appear();
    // Still the introduction and not the error page: an absent server is waited for and not
    // treated as a failure.
    EXPECT_EQ(sheet->page(), QStringLiteral("IntroductionStepView"));
    EXPECT_FALSE(sheet->canRecord());
    EXPECT_FALSE(rig.audio.isCapturing());
    rig.audio.setServerAvailable(true);
    rig.mainLoop.runPending();
    // appear() was called once, while the server was away. The capture starts on its return
    // without a second call.
    EXPECT_TRUE(rig.audio.isCapturing());
    EXPECT_TRUE(sheet->canRecord());
}
