/*
 * Sets up a Mac made of files below a temporary folder and builds real website blockers and
 * engines on top of it. SetUp() installs the tree and checks its paths before anything else is
 * created; services() then joins the layout with simulated desktop parts and queues the test runs
 * by hand. Work passes between the rules queue and the main loop, and settle() runs both until
 * they are idle. Browser redirects go to separate queues that run only when a test or TearDown()
 * asks.
 */
#include "SimulatedMacFixture.h"

#include "Core/Managers/Sessions/SessionEngineServices.h"
#include "Platform/System/ScriptQuoting.h"
#include "Platform/System/SimulatedSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Hands a WebsiteDorver's scripts to a queue the fixture keeps.
class ForwardingQueue final : public SerialQueue {
public:
    explicit ForwardingQueue(ManualSerialQueue &target) : m_target(target) {}
    void async(std::function<void()> task) override { m_target.async(std::move(task)); }
    QString label() const override { return m_target.label(); }

private:
    // Only a reference is kept. The real queue belongs to redirectQueues and must outlive the
    // dorver that received this wrapper.
    ManualSerialQueue &m_target;
};

} // namespace

void SimulatedMacTest::SetUp()
{
    root = folder.file(QStringLiteral("mac"));
    const auto installed = SimulatedSystem::install(root);
    ASSERT_TRUE(installed.has_value());
    layout = *installed;
    layout.resetWindowSeconds = 1;
    // A failed assertion here ends SetUp() and skips the test body. A derived SetUp() goes on
    // regardless, so it has to check HasFatalFailure() before it writes files or installs the
    // helper.
    for (const QString &path : layout.fileSystemPaths())
        ASSERT_TRUE(folder.contains(path)) << "outside the test folder: " << path.toStdString();
    administrator = std::make_unique<SimulatedAdministratorScriptRunner>(&processes, layout.administratorShell);
    paths = std::make_unique<SimulatedAppPaths>(folder.file(QStringLiteral("home")));
    ASSERT_TRUE(folder.contains(*paths->applicationSupportDirectory()));
    // This is a static setting that outlives the fixture, so it is reset to keep an installation
    // in one test from affecting the next.
    WebsiteDorver::setHelperInstalledThisLaunch(false);
}

void SimulatedMacTest::TearDown()
{
    settle();
    // Browser scripts still queued hold their queues; let them finish.
    for (const auto &queue : redirectQueues)
        queue->runAll();
    // The scripts just run may have posted to the main loop, so it gets one more turn.
    loop.runPending();
}

WebsiteDorverServices SimulatedMacTest::services()
{
    WebsiteDorverServices s;
    s.mainLoop = &loop;
    s.rulesQueue = &rules;
    s.makeRedirectQueue = [this](const QString &label) {
        // The vector holds pointers, so a queue keeps its address when later dorvers make the
        // vector grow, and earlier wrappers stay valid.
        redirectQueues.push_back(std::make_unique<ManualSerialQueue>(label));
        return std::make_unique<ForwardingQueue>(*redirectQueues.back());
    };
    s.processes = &processes;
    s.resolver = &resolver;
    // The choice is made when services() is called, so set administratorInUse before making the
    // dorver that should use it.
    s.administratorScripts = administratorInUse ? administratorInUse : administrator.get();
    s.scripts = &scripts;
    s.alerts = &alerts;
    s.workspace = &workspace;
    s.paths = paths.get();
    s.layout = layout;
    // These callbacks read the fixture's members when they are called, so a test can change look,
    // media or granted after the dorver exists.
    s.dorvPageLook = [this] { return look; };
    s.dorvPageMedia = [this] { return media; };
    s.requestAutomation = [this](const QStringList &identifiers) { automationRequests.append(identifiers); };
    s.grantedBrowserIds = [this] { return granted; };
    return s;
}

std::shared_ptr<WebsiteDorver> SimulatedMacTest::makeDorver()
{
    return WebsiteDorver::create(services());
}

// Each website blocker the engine asks for is a new WebsiteDorver on the same simulated system.
// settle() runs only the fixture's own rules queue and the main loop, so a different rulesQueue
// must either feed that loop or be run by the test.
std::unique_ptr<MacDorvingManager>
SimulatedMacTest::makeEngine(MacSessionStore &store, std::unique_ptr<AppBlocking> apps, SerialQueue &rulesQueue)
{
    MacDorvingManager::Services s;
    s.clock = &clock;
    s.mainLoop = &loop;
    s.store = &store;
    s.appDorver = std::move(apps);
    s.makeWebsiteDorver = [this] { return std::make_shared<WebsiteDorverBlocking>(makeDorver()); };
    s.websiteRulesQueue = &rulesQueue;
    s.alerts = &alerts;
    s.workspace = &workspace;
    return std::make_unique<MacDorvingManager>(std::move(s));
}

void SimulatedMacTest::settle()
{
    for (int round = 0; round < 100; ++round) {
        if (rules.runAll() + loop.runPending() == 0)
            return;
    }
    ADD_FAILURE() << "the rules queue and the main loop did not settle";
}

// The script text goes into a temporary file, and the installation command is built from both that
// path and the text, so the two must match. It runs through the fixture's own administrator even
// when administratorInUse is set. A failed assertion leaves only this method; the caller
// continues.
void SimulatedMacTest::installHelper()
{
    const auto dorver = makeDorver();
    const QByteArray text = dorver->helperScriptText().toUtf8();
    const QString temporary = layout.userTemporaryFolder + QStringLiteral("/dorv-helper-fixture");
    write(temporary, QString::fromUtf8(text));
    const auto outcome =
        administrator->run(ScriptQuoting::administratorScript(dorver->installationShellText(temporary, text)));
    ASSERT_TRUE(outcome.compiled);
    ASSERT_FALSE(outcome.errorDescription.has_value()) << outcome.errorDescription->toStdString();
}

// Both outputs are written only after the process started and ended within 30 seconds, so give
// them initial values. A non-zero exit status is not a failure here; it is handed to the caller.
void SimulatedMacTest::runBash(const QStringList &arguments, int *status, QString *output)
{
    ProcessRequest request;
    request.program = QStringLiteral("/bin/bash");
    request.arguments = arguments;
    request.mergeChannels = true;
    request.timeLimit = std::chrono::seconds(30);
    const ProcessResult result = processes.run(request);
    ASSERT_TRUE(result.started) << result.errorString.toStdString();
    ASSERT_FALSE(result.timedOut);
    *status = result.exitStatus;
    *output = QString::fromUtf8(result.standardOutput);
}

// The marker lets a test tell a file that could not be opened from an empty one, which reads as an
// empty string.
QString SimulatedMacTest::read(const QString &path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(file.readAll());
}

// Missing parent folders are created, and earlier contents are replaced rather than appended to.
void SimulatedMacTest::write(const QString &path, const QString &text) const
{
    EXPECT_TRUE(folder.contains(path)) << path.toStdString();
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

QStringList SimulatedMacTest::toolCalls() const
{
    return SimulatedSystem::toolCalls(root);
}

// The extra filters bring in dot files and, on Unix, special files and broken links, so leftovers
// of those kinds show up too. Folders are left out, and a missing folder gives an empty list.
QStringList SimulatedMacTest::filesIn(const QString &path) const
{
    return QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

QString SimulatedMacTest::loadedAnchor() const
{
    return read(root + QStringLiteral("/var/run/pf/anchors/com.dorv"));
}
