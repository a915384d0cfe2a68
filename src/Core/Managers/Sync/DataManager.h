#pragma once

#include "Core/Models/JsonCoding.h"
#include "Core/Models/MacDorvingSession.h"
#include "Core/Models/ScheduledSession.h"
#include "Core/Models/SessionRecords.h"
#include "Platform/Cloud/DocumentValue.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class BackendError;
class BackendServiceProtocol;
class Clock;
class CustomizationManager;
class MainLoop;

// The one owner of the user's session data on this Mac: the blocked apps and websites, the
// schedules, the cross-device active sessions and the tombstones that keep stopped sessions
// and deleted schedules from coming back. Everything is kept in local preferences and merged
// with the signed-in user's cloud document. Used on the main thread only; cloud reads and
// writes run on the backend's threads and their completions come back on the main loop.
class DataManager {
public:
    enum class StorageKey {
        DorvedApps,
        DorvedWebsites,
        Sessions,
        ActiveSessions,
        MacDorvingSession,
        MacDorvingSessions,
        StoppedSessionTombstones,
        StoppedSessionStoppedAt,
        DeletedScheduleTombstones,
    };
    static QString rawValue(StorageKey key);

    using DateMap = QMap<QString, QDateTime>;

    // Posted without an object whenever the set of active sessions changed.
    static const QString sessionStateDidChange;

    // What the store needs of the session engine and the schedule trigger, which in turn call
    // the store; set once after both exist. A hook left empty counts as an engine with no
    // running sessions.
    struct SessionEngineHooks {
        // The ids of the engine's running Mac sessions (`MacDorvingManager.currentSessions`).
        std::function<QList<QUuid>()> currentSessionIds;
        std::function<void(const MacDorvingSession &session, const QString &name)> startSession;
        std::function<void(const QUuid &id, bool manual)> stopSession;
        std::function<void(bool manual)> stopAllSessions;
        // `MacScheduleManager.recordManualStop`: keeps the schedule catch-up from starting it again.
        std::function<void(const QUuid &id, const QDateTime &until)> recordManualStop;
    };

    DataManager(Preferences &userDefaults, BackendServiceProtocol &backend, Clock &clock, MainLoop &mainLoop,
                NotificationCenter &notifications);
    ~DataManager();
    DataManager(const DataManager &) = delete;
    DataManager &operator=(const DataManager &) = delete;

    // The program's store, built on the default services; its local copy is loaded before it
    // is returned and its first cloud load is started.
    static DataManager &shared();

    void setSessionEngineHooks(SessionEngineHooks hooks);
    // Where realtime snapshots hand the block page's look; none leaves the look alone.
    void setCustomizationManager(CustomizationManager *customization);
    // The start-up task: the first cloud load, then the realtime listener.
    void start();

    Preferences &userDefaults() const { return m_userDefaults; }
    BackendServiceProtocol &backend() const { return m_backend; }
    const QList<DorvedApp> &dorvedApps() const { return m_dorvedApps; }
    const QList<DorvedWebsite> &dorvedWebsites() const { return m_dorvedWebsites; }
    const QList<ScheduledSession> &sessions() const { return m_sessions; }
    const QList<DorvingSession> &activeSessions() const { return m_activeSessions; }
    bool hasLoadedFromBackend() const { return m_hasLoadedFromBackend; }
    const DateMap &recentlyStoppedSessions() const { return m_recentlyStoppedSessions; }
    const DateMap &stoppedSessionTombstones() const { return m_stoppedSessionTombstones; }
    const DateMap &stoppedSessionStoppedAt() const { return m_stoppedSessionStoppedAt; }
    const DateMap &deletedScheduleTombstones() const { return m_deletedScheduleTombstones; }

    // Local copy and tombstones.
    void loadLocal();
    template <typename T> std::optional<T> loadStored(StorageKey key) const;
    std::optional<MacDorvingSession> loadStoredMacSession() const;
    void recordStopTombstone(const QUuid &id, const QDateTime &expiry);
    bool isStopTombstoned(const QUuid &id, const std::optional<QDateTime> &startTime) const;
    void clearStopTombstone(const QUuid &id);
    // Raises the live stop of the copy's session to the copy's end when that is later; true when
    // it did.
    bool holdStopThroughEndOf(const DorvingSession &copy);
    void persistStopTombstones();
    void mergeRemoteStopTombstones(const DocumentFields &document);
    void recordDeleteTombstone(const QUuid &id, const std::optional<QDateTime> &expiry = std::nullopt);
    void mergeRemoteDeleteTombstones(const DocumentValue *value);
    void persistDeleteTombstones();
    // Ends the active session that runs the schedule: on this Mac through the engine (after
    // this returns), elsewhere as a phone session.
    void stopSession(const QUuid &scheduleId);

    // Loading from the cloud document. The completion runs on the main loop once the load has
    // been applied, dropped or given up.
    void loadFromBackend(std::function<void()> completion = {});
    // The same, but a load already under way serves the call: its completion runs when that
    // load (or a later one started meanwhile) is done. For a screen that appears while the
    // program's start still loads.
    void joinLoadFromBackend(std::function<void()> completion);
    QList<ScheduledSession> mergeSessions(QList<ScheduledSession> remote) const;
    QList<ScheduledSession> renameDuplicateSessions(QList<ScheduledSession> list) const;
    template <typename T> static std::optional<QList<T>> decodeDocumentList(const DocumentValue *value);
    // The same, handing each record with its index to `settle` as soon as it is decoded.
    template <typename T, typename Settle>
    static std::optional<QList<T>> decodeDocumentList(const DocumentValue *value, Settle &&settle);
    // Whether `decodeDocumentList` would give a list, without keeping one.
    template <typename T> static bool decodesAsDocumentList(const DocumentValue *value);
    // Whether the value has a JSON form as it stands: no timestamps (their seconds count from
    // 1970, a record's dates from 2001) and no numbers that JSON cannot hold.
    static bool isValidJsonValue(const DocumentValue &value);
    void setActiveSessions(const QList<DorvingSession> &list);
    // Stops and forgets the Mac sessions of the ids a load found stopped on another device;
    // sessions started since are left running.
    void stopLocalDorvingForRemoteStop(const QList<QUuid> &ids);

    // Editing the blocked lists and the schedules: stored at once, then sent to the cloud.
    void addOrRemoveApp(const DorvedApp &app, bool remove);
    void addOrRemoveWebsite(const DorvedWebsite &website, bool remove);
    // `remove` true deletes the schedule with the session's id; false adds or replaces it.
    void saveSession(const ScheduledSession &session, bool remove);
    void toggleSession(const ScheduledSession &session);

    // Writing to the cloud document: the state of this moment is sent; the completion runs on
    // the main loop when the write has finished, failed or been skipped.
    void persistToBackend(std::function<void()> completion = {});

    // Realtime updates of the user's cloud document.
    void startRealtimeListener();
    void restartRealtimeListener();
    void handleRealtimeUpdate(const DocumentFields &data);
    bool isActiveSessionValid(const DorvingSession &session, const QSet<QUuid> &scheduleIds,
                              const QDateTime &now) const;
    void reconcileActiveSessions(const QList<DorvingSession> &remote);

    // Mac sessions and the active list.
    void updateSessionDuration(const QUuid &sessionId, double duration);
    void saveMacSession(const MacDorvingSession &session, const QString &name);
    QList<MacDorvingSession> loadMacSessions() const;
    void clearMacSession();
    void removeMacSessions(const QList<QUuid> &ids);
    void stopPhoneSession(const DorvingSession &session);

    // After a sign-out (run on the user service's sign-out notification): forgets the
    // signed-out account's synced data (lists, stamps, tombstones), stops the realtime listener
    // and drops loads under way, so the next account starts from its own document. The engine's
    // Mac sessions are left running.
    void clearSignedOutAccountData();

    // Cloud loads and writes started and not yet finished; for tests and shutdown.
    int pendingBackendWork() const;
    // The wait before a failed write is sent again; it doubles at each failure up to the last.
    static constexpr std::chrono::milliseconds kFirstWriteRetryDelay{30'000};
    static constexpr std::chrono::milliseconds kLastWriteRetryDelay{300'000};
    bool hasWriteRetryPending() const { return m_writeRetry && m_writeRetry->isActive(); }

private:
    struct Lifetime;

    template <typename T> bool storeList(StorageKey key, const QList<T> &list);
    // Whether `list` is stored already: the same records as `held`, the list the stored bytes
    // decoded to or that was stored last.
    template <typename T> bool isStoredAs(StorageKey key, const QList<T> &list, const QList<T> &held) const;
    void storeActiveSessions();
    void storeMacSessions(const QList<MacDorvingSession> &list);
    // Drops the ids from the persisted Mac sessions without recording stops: they were stopped
    // elsewhere and are already tombstoned.
    void forgetMacSessions(const QList<QUuid> &ids);
    // The Mac session the session engine runs for an active-list record: none when its
    // definition names no Mac apps or websites.
    std::optional<MacDorvingSession> macContentOf(const DorvingSession &session, const QDateTime &now) const;
    // Starts every live active-list record with Mac content that is neither running here nor
    // left for the engine's restore: sessions started elsewhere while this program was closed.
    void enforceActiveSessionsWithMacContent();
    // Sends the write skipped because this account's document had not been read yet.
    void sendSkippedWrite(const QString &userId);
    bool isListUndecodable(StorageKey key) const { return m_undecodableLists.contains(key); }

    void finishLoad(quint64 generation, quint64 activeListChangesAtRead, const QString &userId,
                    const std::optional<DocumentFields> &fields, const std::optional<BackendError> &error);
    void applyBackendDocument(const DocumentFields &document, bool activeListChangedSinceRead);
    // The lines take the count as %1.
    template <typename T>
    void applyRemoteList(const DocumentFields &document, StorageKey key, QList<T> &field, const QString &stampKey,
                         const QString &takenLine, const QString &keptLine);
    enum class RemoteSource { load, realtime };
    void applyRemoteSessions(const DocumentFields &document, RemoteSource source);
    using SessionsById = QHash<QUuid, const ScheduledSession *>;
    // The first of each id in this Mac's schedules.
    SessionsById localSessionsById() const;
    QList<ScheduledSession> mergeSessions(QList<ScheduledSession> remote, const SessionsById &localById) const;
    // `remote` with the local schedules whose ids are not among `remoteIds` and that were not deleted.
    QList<ScheduledSession> withLocalOnlySessions(QList<ScheduledSession> remote, const QSet<QUuid> &remoteIds) const;
    void applyRemoteActiveSessions(const DocumentFields &document);

    // A write that could not reach the document (offline, or given up under contention) is
    // sent again later, with the state of that moment, until one goes through.
    void retryFailedWrite();
    // Starts a cloud write and prints `line()` on the main loop once it has returned.
    void push(std::function<QString()> line = {});
    // While one lives, cloud writes wait and go out as one write of the state at its end, so a
    // write started midway (by the engine calling back) does not publish a half-done change.
    class PushBatch;

    // `noun` is "app" or "website", `label` the item's name or address.
    template <typename T>
    void addOrRemove(QList<T> &list, const T &item, bool remove, StorageKey key, const QString &stampKey,
                     bool (*sameEntry)(const T &, const T &), bool (*duplicate)(const T &, const T &),
                     const QString &noun, const QString &label);
    void startEnabledSchedule(const ScheduledSession &schedule);
    // Stops the engine's sessions run for the schedule: its own id and its linked active sessions.
    void stopEngineSessionsOf(const QUuid &scheduleId, const QList<QUuid> &linked, const QString &line);
    bool isUsableRemoteSession(const DorvingSession &session, const QSet<QUuid> &scheduleIds,
                               const QDateTime &now) const;
    bool isDeleteTombstoned(const QUuid &id, const QDateTime &now) const;
    bool wasRecentlyStopped(const QUuid &id, const QDateTime &now) const;
    QList<QUuid> engineSessionIds() const;
    // Runs the task on the main loop after the current work, and only while this store exists.
    void postToMain(std::function<void()> task) const;
    void pruneTombstones();

    Preferences &m_userDefaults;
    BackendServiceProtocol &m_backend;
    Clock &m_clock;
    MainLoop &m_mainLoop;
    NotificationCenter &m_notifications;
    SessionEngineHooks m_hooks;
    CustomizationManager *m_customization = nullptr;

    QList<DorvedApp> m_dorvedApps;
    QList<DorvedWebsite> m_dorvedWebsites;
    QList<ScheduledSession> m_sessions;
    QList<DorvingSession> m_activeSessions;
    bool m_hasLoadedFromBackend = false;
    DateMap m_recentlyStoppedSessions;
    DateMap m_stoppedSessionTombstones;
    DateMap m_stoppedSessionStoppedAt;
    // Runs this device's user stopped (id → moment of the stop), for 48 hours.
    DateMap m_stoppedHere;
    DateMap m_deletedScheduleTombstones;

    // Stored lists that did not decode at the local load: kept as stored and kept out of cloud
    // writes until a cloud load replaces them.
    std::set<StorageKey> m_undecodableLists;
    // The user whose cloud document this run has read; lists go to the cloud only for them.
    std::optional<QString> m_cloudUserId;
    // Numbers the loads; an answer for anything but the latest load is dropped.
    quint64 m_loadGeneration = 0;
    // The latest load while its answer is outstanding, and the calls that joined it.
    std::optional<quint64> m_loadUnderWay;
    std::vector<std::function<void()>> m_joinedLoads;
    // Counts the stores of the active list; a load read before the last one leaves the list alone.
    quint64 m_activeListChanges = 0;
    // The user for whom a cloud write was skipped before their document was read.
    std::optional<QString> m_skippedWriteUserId;
    // Numbers the listener registrations; a snapshot of an earlier one is dropped.
    quint64 m_listenerGeneration = 0;
    // The last load failed; the first snapshot after it sends this device's state once.
    bool m_sendStateAtNextSnapshot = false;
    int m_pushBatchDepth = 0;
    bool m_pushBatched = false;
    std::vector<std::function<void()>> m_batchedPushCompletions;
    TimerHandle m_writeRetry;
    std::chrono::milliseconds m_writeRetryDelay = kFirstWriteRetryDelay;
    std::shared_ptr<Lifetime> m_lifetime;
    NotificationObservation m_signOutObservation;
};

template <typename T> std::optional<T> DataManager::loadStored(StorageKey key) const
{
    const std::optional<QByteArray> bytes = m_userDefaults.data(rawValue(key));
    if (!bytes)
        return std::nullopt;
    if constexpr (requires { typename T::value_type; })
        return Json::tryDecodeList<typename T::value_type>(*bytes);
    else
        return Json::tryDecode<T>(*bytes);
}

template <typename T> std::optional<QList<T>> DataManager::decodeDocumentList(const DocumentValue *value)
{
    return decodeDocumentList<T>(value, [](T &, qsizetype) {});
}

namespace DocumentListDecoding {

// Decodes the elements in turn, handing each record to `take`; false when the list does not
// decode. Read as its JSON form would be: a list whose every value has a JSON form, each value
// checked in the same walk as the record's decoding.
template <typename T, typename Take> bool decodeEach(const DocumentList &list, Take &&take)
{
    try {
        Json::decodeEach<T>(list, take, &DataManager::isValidJsonValue);
    } catch (const DecodingError &) {
        return false;
    }
    return true;
}

} // namespace DocumentListDecoding

template <typename T, typename Settle>
std::optional<QList<T>> DataManager::decodeDocumentList(const DocumentValue *value, Settle &&settle)
{
    const DocumentList *list = value ? value->list() : nullptr;
    if (!list)
        return std::nullopt;
    QList<T> out;
    out.reserve(qsizetype(list->size()));
    if (!DocumentListDecoding::decodeEach<T>(
            *list, [&](T &&record) { settle(out.emplace_back(std::move(record)), out.size() - 1); }))
        return std::nullopt;
    return out;
}

template <typename T> bool DataManager::decodesAsDocumentList(const DocumentValue *value)
{
    const DocumentList *list = value ? value->list() : nullptr;
    return list && DocumentListDecoding::decodeEach<T>(*list, [](T &&) {});
}
