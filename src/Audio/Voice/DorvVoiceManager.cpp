/*
 * Keeps the user's voice choice, stores it, and decides when the engine runs. start() gives each
 * try a new number; the permission check and the engine start run on the start queue and post
 * their results to the main loop, where the handlers drop results of outdated tries. Watchdogs end
 * a try that hangs, and a started engine is checked for real sound before it is believed. Stops
 * use the same start queue, so they cannot overlap a start. The manager's state is used only on
 * the main thread: queued work holds the engine by shared pointer and reaches the manager by
 * posting back.
 */
#include "Audio/Voice/DorvVoiceManager.h"

#include "Audio/AudioQuitCleanup.h"
#include "Audio/Voice/DorvVoiceEngine.h"
#include "Platform/Audio/AudioSystem.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {

const QString activePrefix = QStringLiteral("Active \u2014 ");
const QString serverAwayText = QStringLiteral("Sound server unavailable");
const QString waitingText = QStringLiteral("Starts when the sound server is back");

} // namespace

// Fills in missing services, creates the engine, restores the stored choice and then listens to
// the server. Restoring does not start the effect.
DorvVoiceManager::DorvVoiceManager(DorvVoiceServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    // Without a permission check of the platform the capture counts as allowed, and performStart()
    // then skips its probe.
    if (!m_services.audioCapturePreflight)
        m_services.audioCapturePreflight = [] { return MacPermissionsManager::AudioCaptureStatus::granted; };
    // Shared because queued work and the quit cleanup hold the engine too and may still need it
    // after the manager has gone.
    m_engine = std::make_shared<DorvVoiceEngine>(*m_services.audio, m_services.streamWatch, m_services.processes,
                                                 m_services.probeQueue);
    if (!m_services.preflightCapturePermission) {
        AudioSystem *audio = m_services.audio;
        m_services.preflightCapturePermission = [audio] { return DorvVoiceEngine::preflightCapturePermission(*audio); };
    }
    restore();
    // A capture output left by a run that died is undone off the main thread.
    std::shared_ptr<DorvVoiceEngine> engine = m_engine;
    // With askServerLater set nothing here asks the server for its outputs or its state;
    // connectSoundServer() does both later, off the main thread.
    if (!m_services.askServerLater)
        m_services.engineStartQueue->async([engine] { engine->undoLeftovers(); });
    // At quit every stream goes back and the capture output goes, also from under a start.
    m_quitCleanup = AudioQuitCleanup::add([engine] {
        // Read before the abort, which clears the module number and the running mark; afterwards
        // there would be nothing to tell whether an engine was held.
        const bool held = engine->tapID() != 0 || engine->isRunning();
        engine->abortHungStart();
        if (held)
            consoleLog(QStringLiteral("[DorvVoice] Engine stopped"));
    });
    QPointer<DorvVoiceManager> self(this);
    MainLoop *mainLoop = m_services.mainLoop;
    // The report is passed on to the main loop, and the manager's existence is tested there, at
    // the moment of the call, and not when the report came in.
    m_serverStateHandler = m_services.audio->addServerStateHandler([self, mainLoop](bool available) {
        mainLoop->post([self, available] {
            if (self)
                self->serverStateChanged(available);
        });
    });
    m_outputChangeHandler = m_services.audio->addOutputOrDefaultChangeHandler([self, mainLoop] {
        mainLoop->post([self] {
            if (self)
                self->outputsChanged();
        });
    });
    if (!m_services.askServerLater && !m_services.audio->serverAvailable()) {
        m_serverAvailable = false;
        m_statusMessage = serverAwayText;
    }
}

// The effect ends with the sound server and starts again when it is back, through the same
// start as the switch. A start under way when it goes is dropped and made again on the return.
void DorvVoiceManager::serverStateChanged(bool available)
{
    // A repeated report of the same state changes nothing, so an outage is handled once even when
    // both the handler and connectSoundServer() report it.
    if (m_serverAvailable == available)
        return;
    m_serverAvailable = available;
    if (!available) {
        // Worked out first, because the lines below clear each of the three marks it is made of.
        const bool wanted = m_isActive || m_isStartInFlight || m_resumeWhenServerReturns;
        if (m_isStartInFlight) {
            m_isStartInFlight = false;
            // Its report is outdated: a success stops the engine it started.
            ++m_startAttemptID;
        }
        // For an effect that is not active, stop() at most clears the waiting mark. That is why
        // the start under way was dropped by hand above, and why the mark and the status are set
        // only after this call.
        stop();
        setErrorMessage(std::nullopt);
        m_resumeWhenServerReturns = wanted;
        setStatusMessage(wanted ? waitingText : serverAwayText);
        if (wanted)
            consoleLog(QStringLiteral("[DorvVoice] Sound server unavailable"));
        return;
    }
    if (m_resumeWhenServerReturns) {
        consoleLog(QStringLiteral("[DorvVoice] Sound server available"));
        resume();
        return;
    }
    // Nothing was waiting, so the return of the server only changes the status text.
    setStatusMessage(QStringLiteral("Ready"));
}

// start() may decline, so the attempt is noted only if one is really under way. The note lets
// handleStartResult() go back to waiting when that attempt finds no output, where a start by the
// user would fail.
void DorvVoiceManager::resume()
{
    m_resumeWhenServerReturns = false;
    start();
    if (m_isStartInFlight)
        m_resumeAttempt = m_startAttemptID;
}

// A voice waiting for the server's output tries again at each change of the outputs.
void DorvVoiceManager::outputsChanged()
{
    // Changes during a start are ignored here; resumeIfOutputIsThere() looks once more after such
    // a start has given up.
    if (m_serverAvailable && m_resumeWhenServerReturns && !m_isStartInFlight && !m_isActive)
        resume();
}

// The look waits for the server and so runs on the start queue. It only triggers outputsChanged(),
// which tests on the main thread whether the voice is still waiting.
void DorvVoiceManager::resumeIfOutputIsThere()
{
    QPointer<DorvVoiceManager> self(this);
    MainLoop *mainLoop = m_services.mainLoop;
    m_services.engineStartQueue->async([self, mainLoop, engine = m_engine] {
        if (!engine->usableDefaultOutput())
            return;
        mainLoop->post([self] {
            if (self)
                self->outputsChanged();
        });
    });
}

// New reports end here. Those already posted find their QPointer empty and do nothing.
DorvVoiceManager::~DorvVoiceManager()
{
    m_services.audio->removeServerStateHandler(m_serverStateHandler);
    m_services.audio->removeOutputOrDefaultChangeHandler(m_outputChangeHandler);
    AudioQuitCleanup::remove(m_quitCleanup);
}

// Created at the first call and never deleted, like its queues, so work still queued at exit does
// not meet destroyed objects.
DorvVoiceManager &DorvVoiceManager::shared()
{
    static DorvVoiceManager *instance = [] {
        PlatformServices &platform = PlatformServices::defaults();
        DorvVoiceServices services;
        services.preferences = platform.standardPreferences;
        services.mainLoop = platform.mainLoop;
        services.audio = platform.audio;
        services.engineStartQueue = new ThreadSerialQueue(QStringLiteral("com.jqv.dorv.voice.engineStart"));
        // Separate from the start queue, because an abort has to run while a hung start is
        // blocking that one.
        services.abortQueue = new ThreadSerialQueue(QStringLiteral("com.jqv.dorv.voice.abort"));
        services.streamWatch = new ThreadSerialQueue(QStringLiteral("com.jqv.dorv.dorvVoice.io"));
        services.processes = platform.processes;
        services.probeQueue = new ThreadSerialQueue(QStringLiteral("com.jqv.dorv.voice.probe"));
        services.audioCapturePreflight = [] { return MacPermissionsManager::audioCapturePreflight(); };
        services.askServerLater = true;
        return new DorvVoiceManager(std::move(services));
    }();
    return *instance;
}

// Stored state

void DorvVoiceManager::restore()
{
    // Reads the voices, the tile order and the settings one by one; damage in one does not stop
    // the others from being read. The voices come first, since the stored selection is checked
    // against them.
    Preferences &preferences = *m_services.preferences;
    const QVariant voicesValue = preferences.value(customVoicesKey());
    if (voicesValue.isValid()) {
        const QJsonDocument document = QJsonDocument::fromJson(voicesValue.toByteArray());
        if (document.isArray()) {
            for (const QJsonValue &element : document.array()) {
                std::optional<DorvVoiceCustomVoice> voice;
                if (element.isObject())
                    voice = DorvVoiceCustomVoice::fromJson(element.toObject());
                if (voice) {
                    m_customVoices.push_back(*voice);
                } else {
                    // Kept so that persistCustomVoices() can write the entry back. Otherwise the
                    // next save would delete a voice that this program merely cannot read.
                    m_unreadableVoices.append(element);
                    consoleLog(QStringLiteral("[DorvVoice] Skipped an unreadable custom voice; it is kept as stored"));
                }
            }
        } else {
            // The value is not a list at all. It is held until the first save, which copies it
            // under another key before overwriting this one.
            m_unreadableVoiceData = voicesValue;
            consoleLog(QStringLiteral("[DorvVoice] Stored custom voices are unreadable; they are kept aside"));
        }
    }

    const QVariant orderValue = preferences.value(tileOrderKey());
    if (orderValue.typeId() == QMetaType::QStringList) {
        m_tileOrder = orderValue.toStringList();
    } else if (orderValue.typeId() == QMetaType::QVariantList) {
        // A list of general values is accepted too, but only as a whole: a single entry that is
        // not text leaves the tile order empty.
        QStringList order;
        bool allText = true;
        for (const QVariant &entry : orderValue.toList()) {
            allText = allText && entry.typeId() == QMetaType::QString;
            order << entry.toString();
        }
        if (allText)
            m_tileOrder = order;
    }

    const QJsonDocument settings = QJsonDocument::fromJson(preferences.value(settingsKey()).toByteArray());
    if (!settings.isObject())
        return;
    const QJsonObject object = settings.object();
    const QJsonValue offset = object.value(QStringLiteral("pitchOffsetCents"));
    // The offset is required; without a number the whole settings entry is ignored.
    if (!offset.isDouble())
        return;
    // Collected apart from the members, so that a return further down leaves neither half of the
    // settings applied.
    StoredSettings stored;
    stored.pitchOffsetCents = offset.toDouble();
    const QJsonValue preset = object.value(QStringLiteral("preset"));
    if (!preset.isUndefined() && !preset.isNull()) {
        // A missing or null preset is fine, but one that is present and unknown discards the
        // settings. The same holds for the custom id below.
        stored.preset = DorvVoicePresets::fromRawValue(preset.toString());
        if (!preset.isString() || !stored.preset)
            return;
    }
    const QJsonValue customId = object.value(QStringLiteral("customVoiceId"));
    if (!customId.isUndefined() && !customId.isNull()) {
        const QUuid id = QUuid::fromString(customId.toString());
        if (!customId.isString() || id.isNull())
            return;
        stored.customVoiceId = id;
    }
    m_pitchOffsetCents = stored.pitchOffsetCents;
    // A stored id whose voice no longer exists does not count; the stored preset is used then, or
    // the initial selection if there is none.
    const bool customExists = stored.customVoiceId &&
                              std::any_of(m_customVoices.begin(), m_customVoices.end(),
                                          [&](const DorvVoiceCustomVoice &v) { return v.id == *stored.customVoiceId; });
    if (customExists)
        m_selection = DorvVoiceSelection::custom(*stored.customVoiceId);
    else if (stored.preset)
        m_selection = DorvVoiceSelection::builtIn(*stored.preset);
}

// Writes either the custom id or the preset, never both, and always the offset that restore()
// requires.
void DorvVoiceManager::persistSettings()
{
    QJsonObject object;
    if (m_selection.kind == DorvVoiceSelection::Kind::custom)
        object.insert(QStringLiteral("customVoiceId"), dorvVoiceUuidText(m_selection.customId));
    else
        object.insert(QStringLiteral("preset"), DorvVoicePresets::rawValue(m_selection.preset));
    object.insert(QStringLiteral("pitchOffsetCents"), m_pitchOffsetCents);
    m_services.preferences->setValue(settingsKey(), QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void DorvVoiceManager::persistCustomVoices()
{
    // Runs before the voices' own key is overwritten, and once only, because the held value is
    // cleared. Later saves leave the copy alone.
    if (m_unreadableVoiceData) {
        m_services.preferences->setValue(unreadableCustomVoicesKey(), *m_unreadableVoiceData);
        m_unreadableVoiceData.reset();
    }
    QJsonArray array;
    for (const DorvVoiceCustomVoice &voice : m_customVoices)
        array.append(voice.toJson());
    // Unreadable entries go after the readable ones, so they survive a save but may change their
    // place in the list.
    for (const QJsonValue &kept : m_unreadableVoices)
        array.append(kept);
    m_services.preferences->setValue(customVoicesKey(), QJsonDocument(array).toJson(QJsonDocument::Compact));
}

void DorvVoiceManager::persistTileOrder()
{
    m_services.preferences->setValue(tileOrderKey(), m_tileOrder);
}

// Selection and voices

void DorvVoiceManager::setSelection(const DorvVoiceSelection &selection)
{
    // Choosing a voice also starts the effect if it is not active. Choosing normal does not stop a
    // running engine; it goes on with the normal parameters.
    m_selection = selection;
    emit selectionChanged();
    // The offset belongs to the voice being left, so normal begins without one. A voice other than
    // normal keeps the current offset.
    if (selection.isNormal() && m_pitchOffsetCents != 0)
        setPitchOffsetCents(0);
    persistSettings();
    applyLive();
    startIfNeeded();
}

void DorvVoiceManager::setPitchOffsetCents(double cents)
{
    // Infinity and NaN become 0. JSON has no number for them, and restore() would reject settings
    // whose offset is not a number.
    m_pitchOffsetCents = std::isfinite(cents) ? cents : 0;
    emit pitchOffsetCentsChanged();
    persistSettings();
    applyLive();
}

// Used after a failed start. The normal voice never passes startIfNeeded(), so falling back to it
// cannot begin another try.
void DorvVoiceManager::resetSelectionToNormal()
{
    if (m_selection.isNormal())
        return;
    setSelection(DorvVoiceSelection::builtIn(DorvVoicePreset::normal));
}

QString DorvVoiceManager::currentVoiceName() const
{
    if (m_selection.kind == DorvVoiceSelection::Kind::builtIn)
        return DorvVoicePresets::displayName(m_selection.preset);
    for (const DorvVoiceCustomVoice &voice : m_customVoices) {
        if (voice.id == m_selection.customId)
            return voice.name;
    }
    // The selected id is not in the list. This happens for a moment in deleteCustomVoice(), which
    // removes the voice and emits its signals before it changes the selection.
    return QStringLiteral("Custom");
}

DorvVoiceParameters DorvVoiceManager::currentParameters() const
{
    if (m_selection.kind == DorvVoiceSelection::Kind::builtIn)
        return DorvVoicePresets::parameters(m_selection.preset);
    for (const DorvVoiceCustomVoice &voice : m_customVoices) {
        if (voice.id == m_selection.customId)
            return voice.parameters();
    }
    return DorvVoiceParameters{};
}

// The offset is added to the voice's own pitch: a voice at 400 cents with an offset of -50 plays
// at 350. The stored voice is not changed.
DorvVoiceParameters DorvVoiceManager::liveParameters() const
{
    DorvVoiceParameters parameters = currentParameters();
    parameters.pitchCents += float(m_pitchOffsetCents);
    return parameters;
}

// Collects each tile once by its id, then takes them out in display order. A taken tile leaves the
// collection, so an id named twice in the stored order still gives one tile, and an id without a
// tile gives none.
std::vector<DorvVoiceTileItem> DorvVoiceManager::orderedTiles() const
{
    std::vector<std::pair<QString, DorvVoiceTileItem>> lookup;
    auto put = [&lookup](const DorvVoiceTileItem &tile) {
        const QString id = tile.id();
        for (auto &entry : lookup) {
            if (entry.first == id) {
                // An id that is already there is replaced in place, so two entries with the same
                // id become one tile with the later content.
                entry.second = tile;
                return;
            }
        }
        lookup.emplace_back(id, tile);
    };
    for (DorvVoicePreset preset : DorvVoicePresets::allCases())
        put(DorvVoiceTileItem::builtIn(preset));
    for (const DorvVoiceCustomVoice &voice : m_customVoices)
        put(DorvVoiceTileItem::custom(voice));

    std::vector<DorvVoiceTileItem> result;
    auto take = [&lookup, &result](const QString &id) {
        for (auto it = lookup.begin(); it != lookup.end(); ++it) {
            if (it->first == id) {
                result.push_back(it->second);
                lookup.erase(it);
                return;
            }
        }
    };
    for (const QString &id : m_tileOrder)
        take(id);
    // What the stored order does not name: presets first, then custom voices, each in order.
    for (DorvVoicePreset preset : DorvVoicePresets::allCases())
        take(DorvVoicePresets::rawValue(preset));
    // These ids must be the same text that the tile's id() gives, as in the preset loop above. A
    // tile whose id differed would not be found and would be missing from the result.
    for (const DorvVoiceCustomVoice &voice : m_customVoices)
        take(dorvVoiceUuidText(voice.id));
    return result;
}

// The tile takes the place of the target: moving A onto C in A, B, C, D gives B, C, A, D. The full
// order is stored, so tiles the old order did not name get a fixed place as well.
void DorvVoiceManager::moveTile(const QString &from, const QString &to)
{
    QStringList ids;
    for (const DorvVoiceTileItem &tile : orderedTiles())
        ids << tile.id();
    const qsizetype i = ids.indexOf(from);
    const qsizetype j = ids.indexOf(to);
    // An id that is not shown or a drop onto itself leaves the order and the store alone.
    if (i < 0 || j < 0 || i == j)
        return;
    ids.move(i, j);
    m_tileOrder = ids;
    emit tileOrderChanged();
    persistTileOrder();
}

// Replaces the voice with the same id in its place or adds a new one at the end, and then makes it
// the selected voice.
void DorvVoiceManager::saveCustomVoice(const DorvVoiceCustomVoice &voice)
{
    auto it = std::find_if(m_customVoices.begin(), m_customVoices.end(),
                           [&](const DorvVoiceCustomVoice &v) { return v.id == voice.id; });
    if (it != m_customVoices.end())
        *it = voice;
    else
        m_customVoices.push_back(voice);
    emit customVoicesChanged();
    persistCustomVoices();
    const DorvVoiceSelection selected = DorvVoiceSelection::custom(voice.id);
    // The selection itself stays the same, so it is not stored again. The signal is still needed,
    // because the name or the sound behind the id may have changed.
    if (m_selection == selected) {
        emit selectionChanged();
        applyLive();
        startIfNeeded();
    } else {
        setSelection(selected);
    }
}

// Removes the voice from the list and from the tile order, storing each. If it was selected,
// normal takes over and a running engine continues with it.
void DorvVoiceManager::deleteCustomVoice(const QUuid &id)
{
    std::erase_if(m_customVoices, [&](const DorvVoiceCustomVoice &v) { return v.id == id; });
    emit customVoicesChanged();
    persistCustomVoices();
    m_tileOrder.removeAll(dorvVoiceUuidText(id));
    emit tileOrderChanged();
    persistTileOrder();
    if (m_selection == DorvVoiceSelection::custom(id))
        setSelection(DorvVoiceSelection::builtIn(DorvVoicePreset::normal));
}

// Changes only what is heard; nothing is stored. The next applyLive() brings back the selected
// voice and its status text.
void DorvVoiceManager::previewParameters(const DorvVoiceParameters &parameters)
{
    if (!m_isActive)
        return;
    m_engine->applyParameters(parameters);
    setStatusMessage(QStringLiteral("Previewing\u2026"));
}

// Does nothing while the effect is off, which lets callers change the selection after a failure
// without losing the failure's status text.
void DorvVoiceManager::applyLive()
{
    if (!m_isActive)
        return;
    m_engine->applyParameters(liveParameters());
    setStatusMessage(activePrefix + currentVoiceName());
}

// Makes up for what the constructor left out when askServerLater is set. Both questions can wait
// for the server, so they run on the start queue, ahead of any start queued later.
void DorvVoiceManager::connectSoundServer()
{
    QPointer<DorvVoiceManager> self(this);
    MainLoop *mainLoop = m_services.mainLoop;
    AudioSystem *audio = m_services.audio;
    m_services.engineStartQueue->async([self, mainLoop, audio, engine = m_engine] {
        const bool available = audio->serverAvailable();
        engine->undoLeftovers();
        // Asked again on the main thread (the connection's first answer is in by now): a
        // server back meanwhile has told the manager itself.
        if (!available) {
            mainLoop->post([self, audio] {
                if (self && !audio->serverAvailable())
                    self->serverStateChanged(false);
            });
        }
    });
}

void DorvVoiceManager::startIfNeeded()
{
    if (m_isActive || m_selection.isNormal())
        return;
    start();
}

double DorvVoiceManager::outputPeak() const
{
    return double(m_engine->ring().peak());
}

void DorvVoiceManager::stop()
{
    // A voice that is only waiting is not active, so its wish to start is withdrawn here, before
    // the test below returns.
    if (std::exchange(m_resumeWhenServerReturns, false))
        setStatusMessage(m_serverAvailable ? QStringLiteral("Ready") : serverAwayText);
    if (!m_isActive)
        return;
    // Moving every stream back and unloading wait for the sound server: on the start queue,
    // never on the main thread.
    stopEngineOnQueue(m_startAttemptID);
    // The manager counts as stopped at once, while the engine is taken down later on its queue. A
    // new start lines up behind that stop.
    setActive(false);
    setStatusMessage(QStringLiteral("Stopped"));
}

// Published state

void DorvVoiceManager::setActive(bool active)
{
    // The setters signal only real changes, and after the member is set, so a slot that reads the
    // value back gets the new one.
    if (m_isActive == active)
        return;
    m_isActive = active;
    emit isActiveChanged(active);
}

void DorvVoiceManager::setStatusMessage(const QString &text)
{
    if (m_statusMessage == text)
        return;
    m_statusMessage = text;
    emit statusMessageChanged();
}

void DorvVoiceManager::setErrorMessage(const std::optional<QString> &text)
{
    if (m_errorMessage == text)
        return;
    m_errorMessage = text;
    emit errorMessageChanged();
}

void DorvVoiceManager::setNeedsAudioCapturePermission(bool needs)
{
    if (m_needsAudioCapturePermission == needs)
        return;
    m_needsAudioCapturePermission = needs;
    emit needsAudioCapturePermissionChanged();
}

// The guarded start

void DorvVoiceManager::start()
{
    // One start at a time: further calls during a start are ignored, and parameters changed
    // meanwhile do not reach the attempt already queued.
    if (m_isActive || m_isStartInFlight)
        return;
    // The wish is remembered and not treated as a failure; serverStateChanged() carries it out
    // when the server returns.
    if (!m_serverAvailable) {
        m_resumeWhenServerReturns = true;
        setErrorMessage(std::nullopt);
        setStatusMessage(waitingText);
        return;
    }
    m_resumeWhenServerReturns = false;
    m_isStartInFlight = true;
    // Every result and timer of this try carries the number. Raising it is enough to make all
    // earlier ones outdated.
    const qint64 attempt = ++m_startAttemptID;
    setErrorMessage(std::nullopt);
    setStatusMessage(QStringLiteral("Starting\u2026"));
    performStart(attempt, liveParameters());
    // Guards the permission check alone. Once that has answered, the last-answered number equals
    // this attempt and the timer does nothing; handlePreflightResult() has then set the second
    // watchdog for the engine.
    m_preflightWatchdog = m_services.mainLoop->postAfter(preflightTimeout, [this, attempt] {
        if (m_lastPreflightAttempt != attempt)
            handleStartTimeout(attempt);
    });
}

void DorvVoiceManager::performStart(qint64 attempt, const DorvVoiceParameters &parameters)
{
    // Runs on the start queue and never reads the manager's state: outdated reports are sorted
    // out on the main thread.
    QPointer<DorvVoiceManager> self(this);
    std::shared_ptr<DorvVoiceEngine> engine = m_engine;
    MainLoop *mainLoop = m_services.mainLoop;
    // The functions are copied so that the queued work does not reach into m_services, which
    // belongs to the manager.
    auto status = m_services.audioCapturePreflight;
    auto probe = m_services.preflightCapturePermission;
    m_services.engineStartQueue->async([self, engine, mainLoop, status, probe, attempt, parameters] {
        using Status = MacPermissionsManager::AudioCaptureStatus;
        bool allowed = false;
        const Status first = status();
        // A clear yes or no decides at once. Otherwise the probe tries a real capture and the
        // state is asked again: granted allows, denied refuses, and if it is still neither, the
        // probe's own success decides.
        if (first == Status::granted) {
            allowed = true;
        } else if (first != Status::denied) {
            const bool probed = probe();
            const Status second = status();
            allowed = second == Status::granted || (second != Status::denied && probed);
        }
        // Posted before the engine starts, so the watchdog for the start itself is set even if
        // engine->start() never returns.
        mainLoop->post([self, attempt, allowed] {
            if (self)
                self->handlePreflightResult(attempt, allowed);
        });
        if (!allowed)
            return;
        const std::optional<DorvVoiceEngineError> error = engine->start(parameters, attempt);
        mainLoop->post([self, attempt, error] {
            if (self)
                self->handleStartResult(attempt, error);
        });
    });
}

void DorvVoiceManager::handlePreflightResult(qint64 attempt, bool allowed)
{
    // Drops an answer that comes after the watchdog gave up or after a newer attempt has begun.
    if (attempt != m_startAttemptID || !m_isStartInFlight)
        return;
    m_lastPreflightAttempt = attempt;
    // The check is over but the start is not: the attempt stays in flight, now under its second
    // time limit.
    if (allowed) {
        m_hungStartWatchdog =
            m_services.mainLoop->postAfter(hungStartTimeout, [this, attempt] { handleStartTimeout(attempt); });
        return;
    }
    // Cleared before the selection is reset, like in the other failure paths, so that slots
    // reacting to the signals find no start under way.
    m_isStartInFlight = false;
    setStatusMessage(QStringLiteral("Failed to start"));
    setErrorMessage(QStringLiteral("dorv isn't allowed to record system audio."));
    setNeedsAudioCapturePermission(true);
    resetSelectionToNormal();
    consoleLog(QStringLiteral("[DorvVoice] Capture permission preflight failed \u2014 showing the grant path"));
}

void DorvVoiceManager::handleStartResult(qint64 attempt, const std::optional<DorvVoiceEngineError> &error)
{
    // The attempt is no longer wanted. If it succeeded, its engine is running for nobody and must
    // be stopped; if it failed, the engine has already undone its work.
    if (attempt != m_startAttemptID || !m_isStartInFlight) {
        if (!error)
            stopEngineOnQueue(attempt);
        return;
    }
    m_isStartInFlight = false;
    if (!error) {
        setActive(true);
        setStatusMessage(activePrefix + currentVoiceName());
        consoleLog(QStringLiteral("[DorvVoice] Started with voice ") + currentVoiceName());
        scheduleCaptureVerification(attempt);
        return;
    }
    // Only a resumed attempt goes back to waiting. After a start by the user a missing output is
    // reported as an error.
    if (attempt == m_resumeAttempt && error->kind == DorvVoiceEngineError::Kind::outputDeviceNotFound) {
        // Back without an output for the voice yet: it starts as soon as one comes. One that came
        // as this start gave up is looked for once more.
        m_resumeWhenServerReturns = true;
        setStatusMessage(waitingText);
        consoleLog(QStringLiteral("[DorvVoice] Waiting for an output of the sound server"));
        resumeIfOutputIsThere();
        return;
    }
    setStatusMessage(QStringLiteral("Failed to start"));
    setErrorMessage(error->description());
    // The text of this error sends the user to the privacy settings, so the permission hint is
    // shown along with it.
    if (error->kind == DorvVoiceEngineError::Kind::tapCreationFailed)
        setNeedsAudioCapturePermission(true);
    // A missing output says nothing against the voice: the choice stays for the next start.
    if (error->kind != DorvVoiceEngineError::Kind::outputDeviceNotFound)
        resetSelectionToNormal();
    consoleLog(QStringLiteral("[DorvVoice] Failed to start: ") + error->debugText());
}

// Both watchdogs end here. The number is not raised: clearing m_isStartInFlight is enough for a
// late result to be dropped, and a late success is stopped by handleStartResult().
void DorvVoiceManager::handleStartTimeout(qint64 attempt)
{
    if (attempt != m_startAttemptID || !m_isStartInFlight)
        return;
    m_isStartInFlight = false;
    setStatusMessage(QStringLiteral("Failed to start"));
    setErrorMessage(QStringLiteral("Starting the system audio tap timed out \u2014 this usually means dorv isn't "
                                   "allowed to record system audio."));
    setNeedsAudioCapturePermission(true);
    resetSelectionToNormal();
    std::shared_ptr<DorvVoiceEngine> engine = m_engine;
    // Not on the start queue, where the hung start would hold it back for good. The abort takes
    // the streams off the silent output, so that other programs can be heard again.
    m_services.abortQueue->async([engine] {
        consoleLog(
            QStringLiteral("[DorvVoice] Aborting hung start \u2014 destroying capture objects to unmute system audio"));
        engine->abortHungStart();
    });
    consoleLog(
        QStringLiteral("[DorvVoice] Start timed out \u2014 treating as missing System Audio Recording permission"));
}

void DorvVoiceManager::scheduleCaptureVerification(qint64 attempt)
{
    m_captureCheck = m_services.mainLoop->postAfter(firstCaptureCheck, [this, attempt] { verifyCapture(attempt); });
}

// A started engine does not prove that sound arrives. Silence may also mean that nothing is
// playing, so the probe makes a sound of its own before the capture is judged.
void DorvVoiceManager::verifyCapture(qint64 attempt)
{
    // A timer of an earlier run must not judge a later one, so the number is compared as well as
    // the active state.
    if (!m_isActive || attempt != m_startAttemptID)
        return;
    if (m_engine->captureActivity().read()) {
        setNeedsAudioCapturePermission(false);
        return;
    }
    m_engine->playCaptureProbe();
    m_captureCheck = m_services.mainLoop->postAfter(secondCaptureCheck, [this, attempt] { recheckCapture(attempt); });
}

// By now the chime has had time to arrive. If the record has still seen nothing above its
// threshold, the capture is taken as blocked.
void DorvVoiceManager::recheckCapture(qint64 attempt)
{
    if (!m_isActive || attempt != m_startAttemptID)
        return;
    if (m_engine->captureActivity().read()) {
        setNeedsAudioCapturePermission(false);
        return;
    }
    finishCaptureVerification();
}

void DorvVoiceManager::finishCaptureVerification()
{
    // The engine is stopped under its own attempt number, and the effect is marked inactive before
    // the selection is reset; otherwise applyLive() would replace the failure text with the active
    // one.
    stopEngineOnQueue(m_startAttemptID);
    setActive(false);
    setStatusMessage(QStringLiteral("Failed to start"));
    setErrorMessage(QStringLiteral("dorv isn't receiving any system audio \u2014 the desktop is blocking the capture."));
    setNeedsAudioCapturePermission(true);
    resetSelectionToNormal();
    consoleLog(QStringLiteral("[DorvVoice] Capture verification failed \u2014 no audio reached the tap; treating as "
                              "missing System Audio Recording permission"));
}

// Takes the engine down only if it still belongs to the given attempt.
void DorvVoiceManager::stopEngineOnQueue(qint64 attempt)
{
    std::shared_ptr<DorvVoiceEngine> engine = m_engine;
    m_services.engineStartQueue->async([engine, attempt] {
        // Tested on the queue, when the stop really runs. If attempt 4 is to be stopped but
        // attempt 5 has taken over the running engine, the numbers differ and the engine is left
        // alone.
        if (!engine->isRunning() || engine->runningAttempt() != attempt)
            return;
        // The capture goes first, so the other programs' streams are back on their outputs before
        // the processed sound ends.
        engine->destroyCaptureObjects();
        engine->teardownEngine();
        engine->setRunning(false);
        consoleLog(QStringLiteral("[DorvVoice] Engine stopped"));
    });
}
