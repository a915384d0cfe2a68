#pragma once

#include "Core/Managers/Enforcement/WebsiteDorver.h"
#include "Core/Managers/Sessions/MacDorvingManager.h"
#include "Platform/Desktop/Alerts.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/Runtime/SystemLayout.h"
#include "Platform/System/AddressResolver.h"
#include "Platform/System/AdministratorScriptRunner.h"
#include "Platform/System/ProcessRunner.h"
#include "Platform/System/ScriptRunner.h"
#include "Support/TestSupport.h"

#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

// A simulated Mac below a temporary folder: its system files and tools (SimulatedSystem), the
// services a WebsiteDorver uses, a main loop on virtual time and a rules queue the test runs.
// Set-up fails at once when any system path lies outside the folder.
class SimulatedMacTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    WebsiteDorverServices services();
    std::shared_ptr<WebsiteDorver> makeDorver();
    // The session engine as the program builds it: the real website blocker behind its
    // adapter, the engine's rule runs on `rulesQueue`.
    std::unique_ptr<MacDorvingManager> makeEngine(MacSessionStore &store, std::unique_ptr<AppBlocking> apps,
                                                  SerialQueue &rulesQueue);

    // Runs the rules queue and the main loop until neither has work left.
    void settle();
    // Installs the helper and its sudoers entry as the installation script does, through the
    // simulated administrator prompt.
    void installHelper();
    void runBash(const QStringList &arguments, int *status, QString *output);

    QString read(const QString &path) const;
    void write(const QString &path, const QString &text) const;
    QStringList toolCalls() const;
    QStringList filesIn(const QString &folder) const;
    QString loadedAnchor() const;

    TestFolder folder;
    QString root;
    SystemLayout layout;
    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    ManualSerialQueue rules{QStringLiteral("rules")};
    // Each WebsiteDorver's redirect queue, kept here so that tests can run it at any time.
    std::vector<std::unique_ptr<ManualSerialQueue>> redirectQueues;
    QtProcessRunner processes;
    SimulatedAddressResolver resolver;
    std::unique_ptr<SimulatedAdministratorScriptRunner> administrator;
    // When set, the dorvers run their administrator scripts here instead.
    AdministratorScriptRunner *administratorInUse = nullptr;
    SimulatedScriptRunner scripts;
    SimulatedAlerts alerts;
    SimulatedWorkspace workspace;
    std::unique_ptr<SimulatedAppPaths> paths;
    QSet<QString> granted;
    QList<QStringList> automationRequests;
    std::optional<DorvPageLook> look;
    std::optional<QString> media;
    ConsoleRecorder console;
};

// A completion that records its one call.
struct RecordedResult {
    int calls = 0;
    std::optional<bool> value;
    WebsiteDorver::Completion completion()
    {
        return [this](bool success) {
            ++calls;
            value = success;
        };
    }
};
