/*
 * Prepares a Python environment for the separation service, then launches, watches and stops the
 * child process that runs it. Set-up works through its steps in order on a queue, publishes
 * progress to the main loop and finishes by writing a marker file, without which `isSetUp` answers
 * no. Starts go through `startOnce`, where one caller launches while others wait and share the
 * outcome, and on to `launchService`, which reads the child's output until the ready word appears.
 * The start mutex guards that round of waiting, the service mutex the process itself.
 */
#include "Audio/SpeechBrain/SpeechBrainServiceManager.h"

#include "Platform/PlatformServices.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/System/ProcessRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStringDecoder>
#include <optional>

using namespace std::chrono_literals;

namespace {

constexpr auto serviceStartLimit = 60s;
// Five minutes for the run made during set-up, against one for an ordinary start.
constexpr auto modelDownloadLimit = 300s;
// A child that ignores SIGTERM this long is killed.
constexpr auto terminateGrace = 5s;

const QString socketFileName = QStringLiteral("speechbrain.sock");
const QString scriptFileName = QStringLiteral("speechbrain_service.py");
const QString requirementsFileName = QStringLiteral("requirements.txt");
const QString readyWord = QStringLiteral("READY");

// Gives no value when the bytes are not valid UTF-8. The stateless flag makes a character cut off
// at the end count as invalid too; empty input gives an empty text.
std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

void removeFile(const QString &path)
{
    // The result is ignored on purpose of the callers' needs: a file that is already absent is as
    // good as one removed.
    QFile::remove(path);
}

} // namespace

SpeechBrainServiceManager::SpeechBrainServiceManager(AppPaths *paths, ProcessRunner *commands, ChildProcesses *children,
                                                     Clock *clock, MainLoop *mainLoop, QString resourceFolder,
                                                     QString python, QObject *parent)
    : QObject(parent), m_paths(paths), m_commands(commands), m_children(children), m_clock(clock), m_mainLoop(mainLoop),
      m_resourceFolder(std::move(resourceFolder)), m_python(std::move(python))
{
    // Without a support folder the object still exists, but `isSetUp` stays false and set-up
    // throws.
    const QString folder = serviceDirectory();
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder + QStringLiteral("/models"));
    // The socket lives here: only this user may reach it.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

SpeechBrainServiceManager::~SpeechBrainServiceManager()
{
    // A set-up on the own worker ends early; the worker finishes it before it goes.
    m_cancelSetup = true;
    // Dropped before the queue, so a completion already posted to the main loop finds the token
    // expired and does nothing.
    m_alive.reset();
    m_setupQueue.reset();
    stopService();
}

SpeechBrainServiceManager &SpeechBrainServiceManager::shared()
{
    static SpeechBrainServiceManager *instance = [] {
        PlatformServices &services = PlatformServices::defaults();
        // Its thread launches the service and lives as long as the program.
        auto *children = new QtChildProcesses;
        return new SpeechBrainServiceManager(services.paths, services.processes, children, services.clock,
                                             services.mainLoop);
    }();
    return *instance;
}

QString SpeechBrainServiceManager::serviceDirectory() const
{
    const auto support = m_paths->applicationSupportDirectory();
    if (!support)
        return {};
    return *support + QStringLiteral("/dorv/SpeechBrain");
}

QString SpeechBrainServiceManager::servicePath(const QString &name) const
{
    const QString folder = serviceDirectory();
    // Joining regardless would turn a missing folder into "/speechbrain.sock", a path at the root.
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name;
}

QString SpeechBrainServiceManager::socketPath() const
{
    return servicePath(socketFileName);
}

QString SpeechBrainServiceManager::scriptResourceURL() const
{
    const QString path = m_resourceFolder + QLatin1Char('/') + scriptFileName;
    // An empty string stands for a missing resource; callers test for it before copying.
    return QFile::exists(path) ? path : QString();
}

QString SpeechBrainServiceManager::requirementsResourceURL() const
{
    const QString path = m_resourceFolder + QLatin1Char('/') + requirementsFileName;
    return QFile::exists(path) ? path : QString();
}

QString SpeechBrainServiceManager::venvPython() const
{
    return servicePath(QStringLiteral("venv/bin/python3"));
}

bool SpeechBrainServiceManager::isSetUp() const
{
    if (serviceDirectory().isEmpty())
        return false;
    // The folders alone may be left from a set-up that broke off; the marker tells a finished one
    // apart, as it is removed before the environment is rebuilt and written last.
    return QFileInfo::exists(venvPython()) && QFileInfo::exists(servicePath(QStringLiteral("models"))) &&
           QFileInfo::exists(servicePath(QString::fromLatin1(setupCompleteMarker)));
}

ChildProcessRequest SpeechBrainServiceManager::serviceCommand() const
{
    // The set-up run and ordinary starts share this command, so both use the same models folder
    // and the same interpreter.
    return {venvPython(),
            {servicePath(scriptFileName), QStringLiteral("--socket"), socketPath(), QStringLiteral("--models-dir"),
             servicePath(QStringLiteral("models"))},
            serviceDirectory()};
}

// --- Commands --------------------------------------------------------------------------------

QString SpeechBrainServiceManager::runCommand(const QString &executable, const QStringList &arguments,
                                              double timeLimitSeconds)
{
    ProcessRequest request;
    request.program = executable;
    request.arguments = arguments;
    // The limit comes in seconds and may have a fraction: 0.5 becomes 500 ms.
    request.timeLimit = std::chrono::milliseconds(qint64(timeLimitSeconds * 1000));
    const ProcessResult result = m_commands->run(request);
    // A program that could not be launched gives a system error; one that ran and failed gives
    // `commandFailed` below, with its standard error as text.
    if (!result.started)
        throw SpeechBrainSystemError(result.errorString);
    // Output that is not valid UTF-8 counts as empty and does not fail the command.
    const QString output = decodeUtf8(result.standardOutput).value_or(QString());
    const QString error = decodeUtf8(result.standardError).value_or(QString());
    if (!result.succeeded())
        throw SpeechBrainServiceError::commandFailed(error);
    return output + error;
}

// --- Set-up ----------------------------------------------------------------------------------

void SpeechBrainServiceManager::publish(double progress, const QString &status)
{
    // Set-up runs on a worker, so the members change and the signals fire on the main loop. The
    // guarded pointer covers an object destroyed before the post is run.
    m_mainLoop->post([self = QPointer(this), progress, status] {
        if (!self)
            return;
        if (self->m_setupProgress != progress) {
            self->m_setupProgress = progress;
            emit self->setupProgressChanged();
        }
        if (self->m_setupStatus != status) {
            self->m_setupStatus = status;
            emit self->setupStatusChanged();
        }
    });
}

void SpeechBrainServiceManager::setup()
{
    m_cancelSetup = false;
    if (serviceDirectory().isEmpty())
        throw SpeechBrainSystemError(QStringLiteral("The Application Support folder could not be found."));
    QDir().mkpath(servicePath(QStringLiteral("models")));

    publish(0, QStringLiteral("Checking Python installation..."));
    // Runs before anything is removed, so a missing Python leaves an earlier environment and its
    // marker in place.
    checkPythonInstallation();
    publish(0.1, QStringLiteral("Creating virtual environment..."));
    createVirtualEnvironment();
    publish(0.3, QStringLiteral("Installing dependencies..."));
    installDependencies();
    publish(0.6, QStringLiteral("Downloading models..."));
    downloadModels();
    // An empty file will do, since `isSetUp` tests its existence alone. A step that throws skips
    // this line.
    QFile marker(servicePath(QString::fromLatin1(setupCompleteMarker)));
    if (!marker.open(QIODevice::WriteOnly))
        throw SpeechBrainSystemError(marker.errorString());
    marker.close();
    publish(1.0, QStringLiteral("Setup complete"));
}

bool SpeechBrainServiceManager::startSetup(SerialQueue *queue, std::function<void()> done)
{
    // While a set-up runs, a further call is turned down with false and its `done` is not called.
    if (m_isSettingUp)
        return false;
    m_isSettingUp = true;
    m_lastSetupError.clear();
    emit setupStateChanged();
    if (!queue) {
        // The own worker is made the first time no queue is given and reused afterwards.
        if (!m_setupQueue)
            m_setupQueue = std::make_unique<ThreadSerialQueue>(QStringLiteral("com.dorv.speechbrain.setup"));
        queue = m_setupQueue.get();
    }
    // A weak token, so the posted completion can tell whether the destructor has run before it
    // touches a member.
    const std::weak_ptr<int> alive = m_alive;
    queue->async([this, alive, done = std::move(done)] {
        QString failure;
        try {
            setup();
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
            // An empty error means success to readers of the state, so a failure must have some
            // text.
            if (failure.isEmpty())
                failure = QStringLiteral("Setup failed");
        } catch (...) {
            failure = QStringLiteral("Setup failed");
        }
        m_mainLoop->post([this, alive, failure, done] {
            if (!alive.lock())
                return;
            // Cleared before `done` is called, which lets `done` start another set-up.
            m_isSettingUp = false;
            m_lastSetupError = failure;
            emit setupStateChanged();
            if (done)
                done();
        });
    });
    return true;
}

void SpeechBrainServiceManager::cancelSetup()
{
    // The wait in `downloadModels` looks at this flag about twice a second; the commands of the
    // earlier steps run to their end or their time limit.
    m_cancelSetup = true;
}

void SpeechBrainServiceManager::checkPythonInstallation()
{
    QString output;
    try {
        output = runCommand(m_python, {QStringLiteral("--version")}, 60);
    } catch (const SpeechBrainFailure &) {
        // Whether the interpreter is missing, times out or fails, the user gets the same advice to
        // install Python.
        throw SpeechBrainServiceError::pythonNotFound();
    }
    // "Python 3.11.2" passes, "Python 2.7.18" does not.
    if (!output.contains(QStringLiteral("Python 3")))
        throw SpeechBrainServiceError::pythonNotFound();
}

void SpeechBrainServiceManager::createVirtualEnvironment()
{
    // Until step 5 runs again the environment counts as unfinished.
    removeFile(servicePath(QString::fromLatin1(setupCompleteMarker)));
    const QString venv = servicePath(QStringLiteral("venv"));
    // An old environment is removed whole, so packages left in it cannot mix with the new ones.
    if (QFileInfo::exists(venv) && !QDir(venv).removeRecursively())
        throw SpeechBrainSystemError(QStringLiteral("Could not remove the folder \"%1\".").arg(venv));
    // The system's numpy serves the environment; nothing is fetched from a package index.
    runCommand(m_python, {QStringLiteral("-m"), QStringLiteral("venv"), QStringLiteral("--system-site-packages"), venv},
               60);
    // Runs with the environment's own interpreter, so pip acts on the environment and not on the
    // system.
    runCommand(venvPython(),
               {QStringLiteral("-m"), QStringLiteral("pip"), QStringLiteral("install"), QStringLiteral("--no-index"),
                QStringLiteral("--upgrade"), QStringLiteral("pip")},
               60);
}

void SpeechBrainServiceManager::copyResource(const QString &resource, const QString &name, bool failuresThrow)
{
    const QString target = servicePath(name);
    // QFile does not copy over an existing file, so the old one has to go first.
    removeFile(target);
    QFile source(resource);
    if (!source.copy(target)) {
        // With `failuresThrow` false the caller must look for the file itself, as `launchService`
        // does right after the copy.
        if (failuresThrow)
            throw SpeechBrainSystemError(source.errorString());
        return;
    }
    // A copy takes on the permissions of its source, which may be read-only; the owner gets write
    // access here.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
}

void SpeechBrainServiceManager::installDependencies()
{
    const QString resource = requirementsResourceURL();
    if (resource.isEmpty())
        throw SpeechBrainServiceError::resourceNotFound(requirementsFileName);
    copyResource(resource, requirementsFileName, true);
    // Allowed ten minutes, where the other commands get one.
    runCommand(venvPython(),
               {QStringLiteral("-m"), QStringLiteral("pip"), QStringLiteral("install"), QStringLiteral("--no-index"),
                QStringLiteral("-r"), servicePath(requirementsFileName)},
               600);
}

void SpeechBrainServiceManager::endProcess(ChildProcess &process)
{
    // Blocks for up to about ten seconds: five after the polite request and five more after the
    // kill.
    process.terminate();
    if (!process.waitForExit(*m_clock, terminateGrace)) {
        process.kill();
        process.waitForExit(*m_clock, terminateGrace);
    }
}

void SpeechBrainServiceManager::downloadModels()
{
    const QString resource = scriptResourceURL();
    if (resource.isEmpty())
        throw SpeechBrainServiceError::resourceNotFound(scriptFileName);
    copyResource(resource, scriptFileName, true);

    QString error;
    // The service itself is run once here: its ready word is taken to mean that the models are in
    // place, and the process is then ended. This child is local to the set-up and does not touch
    // the state of the live service.
    std::unique_ptr<ChildProcess> process = m_children->launch(serviceCommand(), &error);
    if (!process)
        throw SpeechBrainSystemError(error);
    const qint64 launched = m_clock->monotonicMs();
    while (true) {
        // A cancel and an expired limit end the same way, with the child stopped before the
        // exception leaves. Launched at 10000 ms, the run is given up from 310000 on.
        if (m_cancelSetup ||
            m_clock->monotonicMs() - launched >= std::chrono::milliseconds(modelDownloadLimit).count()) {
            endProcess(*process);
            throw SpeechBrainServiceError::modelDownloadFailed();
        }
        for (const QByteArray &piece : process->takeOutput()) {
            const auto text = decodeUtf8(piece);
            // Pieces that do not decode are skipped and the wait goes on.
            if (text && text->contains(readyWord)) {
                endProcess(*process);
                return;
            }
        }
        m_clock->sleepFor(500ms);
    }
}

// --- Start and stop --------------------------------------------------------------------------

void SpeechBrainServiceManager::startService()
{
    // Replaces a service that is already up, which the engine relies on when the socket refuses
    // it. If a start is in flight, this call joins that one.
    startOnce(false);
}

void SpeechBrainServiceManager::ensureServiceStarted()
{
    // Leaves a service that is running and ready alone.
    startOnce(true);
}

void SpeechBrainServiceManager::startOnce(bool onlyWhenNeeded)
{
    std::unique_lock lock(m_startMutex);
    if (m_startInFlight) {
        // A second start now would stop the service the first one is bringing up.
        const quint64 round = m_startsFinished;
        // Waits on the round number and not on the in-flight flag, because a new start may set
        // that flag again before this thread wakes. If the round was 3, the finish makes it 4, and
        // the waiter goes on even while round 5 is being prepared.
        m_startFinished.wait(lock, [&] { return m_startsFinished != round; });
        // Those who waited get the same outcome as the caller who launched, including its
        // exception.
        if (m_lastStartError)
            std::rethrow_exception(m_lastStartError);
        return;
    }
    // Tested under the lock with no start in flight, so a start that has just finished is noticed.
    if (onlyWhenNeeded && m_isServiceRunning && m_isServiceReady)
        return;
    m_startInFlight = true;
    // Released for the launch, which can take a minute, so that other callers can get in and wait
    // their turn.
    lock.unlock();
    std::exception_ptr error;
    try {
        // Anything thrown is held back until the round is closed below; leaving early would keep
        // the in-flight flag set and later callers waiting.
        launchService();
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    m_startInFlight = false;
    ++m_startsFinished;
    // Stored before the waiters are woken and under the same lock, so they read the result of this
    // round.
    m_lastStartError = error;
    m_startFinished.notify_all();
    lock.unlock();
    if (error)
        std::rethrow_exception(error);
}

void SpeechBrainServiceManager::launchService()
{
    // Held until the service is ready or has failed, so `stopService` and `serviceProcessId` wait
    // for the whole launch.
    std::lock_guard lock(m_serviceMutex);
    stopServiceLocked();

    const QString resource = scriptResourceURL();
    // The script is copied anew at each start, so the service runs the one in the resource folder.
    // A failed copy shows up in the existence check that follows.
    if (!resource.isEmpty() && !serviceDirectory().isEmpty())
        copyResource(resource, scriptFileName, false);
    if (serviceDirectory().isEmpty() || !QFileInfo::exists(servicePath(scriptFileName)))
        throw SpeechBrainServiceError::resourceNotFound(scriptFileName);
    // A leftover socket file would make a new bind to the same path fail.
    removeFile(socketPath());

    QString error;
    m_serviceProcess = m_children->launch(serviceCommand(), &error);
    if (!m_serviceProcess)
        throw SpeechBrainSystemError(error);
    // Running is set at once, ready only when the word has been read; callers who need the service
    // check both.
    m_isServiceRunning = true;
    const qint64 launched = m_clock->monotonicMs();

    while (!m_isServiceReady) {
        if (m_clock->monotonicMs() - launched >= std::chrono::milliseconds(serviceStartLimit).count()) {
            stopServiceLocked();
            throw SpeechBrainServiceError::serviceStartFailed();
        }
        // Taken before the output is read: a child that exits in between gets one more round, so
        // its last words are not lost.
        const bool exited = !m_serviceProcess->isRunning();
        for (const QByteArray &piece : m_serviceProcess->takeOutput()) {
            const auto text = decodeUtf8(piece);
            if (!text || text->isEmpty())
                continue;
            consoleLog(QStringLiteral("[SpeechBrain Service] ") + *text);
            if (text->contains(readyWord))
                m_isServiceReady = true;
        }
        // Checked before `exited`, so a ready word found in this round counts even if the process
        // has gone.
        if (m_isServiceReady)
            break;
        // A service that has exited will never announce itself.
        if (exited) {
            stopServiceLocked();
            throw SpeechBrainServiceError::serviceStartFailed();
        }
        m_clock->sleepFor(100ms);
    }
    // Read on, so that the service never stalls on a full pipe.
    m_serviceProcess->setOutputHandler([](const QByteArray &piece) {
        const auto text = decodeUtf8(piece);
        if (text && !text->isEmpty())
            consoleLog(QStringLiteral("[SpeechBrain Service] ") + *text);
    });
    consoleLog(QStringLiteral("[SpeechBrainServiceManager] Service started and ready"));
}

qint64 SpeechBrainServiceManager::serviceProcessId()
{
    std::lock_guard lock(m_serviceMutex);
    // 0 means that no process is held.
    return m_serviceProcess ? m_serviceProcess->processId() : 0;
}

void SpeechBrainServiceManager::stopService()
{
    std::lock_guard lock(m_serviceMutex);
    stopServiceLocked();
}

void SpeechBrainServiceManager::stopServiceLocked()
{
    // Expects the caller to hold the service mutex, as `launchService` already does. With no
    // process it just resets the flags and removes the socket file, so it can be called
    // repeatedly.
    if (m_serviceProcess) {
        endProcess(*m_serviceProcess);
        m_serviceProcess.reset();
    }
    // Cleared after the process has been dealt with; the wait loop in `launchService` depends on
    // ready being false when it begins.
    m_isServiceRunning = false;
    m_isServiceReady = false;
    if (!serviceDirectory().isEmpty())
        removeFile(socketPath());
}
