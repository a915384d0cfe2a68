/*
 * Holds the blocked apps and websites, the schedules and the active sessions, and keeps three
 * copies in step: memory, the preferences and the user's cloud document. At start the local copy
 * is read, then the document is loaded, then a listener delivers snapshots; loads and snapshots
 * are merged, not simply taken. Lists are settled by stamps, and stops and deletions by tombstones
 * with an expiry, which must be merged before the lists they filter. Local edits are stored first
 * and then sent through persistToBackend, which writes nothing until the account's document has
 * been seen. Tasks that start or stop sessions reach the engine through hooks that may be empty.
 */
#include "Core/Managers/Sync/DataManager.h"

#include "Core/Managers/Sessions/LogFormat.h"
#include "Core/Managers/Sync/CustomizationManager.h"
#include "Core/Services/FirebaseBackendService.h"
#include "Core/Services/UserService.h"
#include "Platform/Cloud/AuthClient.h"
#include "Platform/Cloud/DocumentDatabase.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Calendar.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

constexpr qint64 kDeleteTombstoneSeconds = 2'592'000;     // 30 days
constexpr qint64 kUnlistedStopTombstoneSeconds = 172'800; // 48 h
// How long a stop keeps counting as recent in wasRecentlyStopped.
constexpr qint64 kRecentStopSeconds = 60;

// Each stamp is stored under this name in the preferences and sent under the same name in the
// document, beside the list it dates.
const QString kAppsModifiedAt = QStringLiteral("DorvedAppsModifiedAt");
const QString kWebsitesModifiedAt = QStringLiteral("DorvedWebsitesModifiedAt");
// Runs this device's user stopped, by id, with the moment of the stop; kept here only.
const QString kStoppedHereAt = QStringLiteral("StoppedHereAt");
// The account whose last cloud write failed and was not sent again yet: a restart loses the
// retry, not the changes.
const QString kUnsentWriteUser = QStringLiteral("CloudWriteUnsentForUser");

double secondsSince1970(const QDateTime &date)
{
    // Keeps milliseconds as the fraction: 1,500 ms gives 1.5.
    return double(date.toMSecsSinceEpoch()) / 1000.0;
}

// None for a value that no date can hold.
std::optional<QDateTime> dateFromSecondsSince1970(double seconds)
{
    // The bound is checked before the cast: 9.0e12 seconds is 9.0e15 ms, well inside a 64-bit
    // integer, while a larger or non-finite number could not be rounded into one reliably.
    if (!std::isfinite(seconds) || std::abs(seconds) > 9.0e12)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), QTimeZone::utc());
}

QString uuidText(const QUuid &id)
{
    // The one spelling of an id used as a key in the tombstone maps, stored and sent; a different
    // spelling would miss the entries.
    return Json::encodeUuid(id);
}

const DocumentValue *member(const DocumentFields &document, const QString &name)
{
    // The pointer reaches into the document and holds only as long as the document does.
    const auto it = document.find(name);
    return it == document.end() ? nullptr : &it->second;
}

std::optional<double> numberMember(const DocumentFields &document, const QString &name)
{
    // A missing field and one that is not a number look the same to the caller.
    const DocumentValue *value = member(document, name);
    return value ? value->toDouble() : std::nullopt;
}

DataManager::DateMap unexpired(const DataManager::DateMap &map, const QDateTime &now)
{
    DataManager::DateMap out;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // A date equal to now has already expired.
        if (it.value() > now)
            out.insert(it.key(), it.value());
    }
    return out;
}

DataManager::DateMap restrictedTo(const DataManager::DateMap &map, const DataManager::DateMap &keys)
{
    DataManager::DateMap out;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // Only the keys of the second map matter, not its dates. This ties the stop times to the
        // tombstones that still exist.
        if (keys.contains(it.key()))
            out.insert(it.key(), it.value());
    }
    return out;
}

// Puts every numeric entry of a remote map (seconds since 1970) into `into`, keeping the
// later date where both have one.
void mergeLater(DataManager::DateMap &into, const DocumentValue *remote)
{
    // A missing field or one that is not a map adds nothing.
    const DocumentMap *map = remote ? remote->map() : nullptr;
    if (!map)
        return;
    for (const auto &[id, value] : *map) {
        const std::optional<double> seconds = value.toDouble();
        // An entry that cannot be read is skipped by itself; the rest of the map still counts.
        if (!seconds)
            continue;
        const std::optional<QDateTime> date = dateFromSecondsSince1970(*seconds);
        if (!date)
            continue;
        const auto existing = into.constFind(id);
        if (existing == into.cend() || *existing < *date)
            into.insert(id, *date);
    }
}

QByteArray encodeDateMap(const DataManager::DateMap &map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        Json::putDate(object, it.key(), it.value());
    return Json::serialize(object);
}

// All or nothing: one entry that is not a number or gives no valid date makes the whole map
// unreadable, and the caller then keeps what it had.
std::optional<DataManager::DateMap> decodeDateMap(const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return std::nullopt;
    try {
        const QJsonObject object = Json::parseObject(*bytes);
        DataManager::DateMap out;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (!it.value().isDouble())
                return std::nullopt;
            const QDateTime date = Json::decodeDate(it.value().toDouble());
            if (!date.isValid())
                return std::nullopt;
            out.insert(it.key(), date);
        }
        return out;
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

// An item that cannot be encoded gives up the whole list, so the caller leaves the field out of
// the write instead of sending a shortened list.
template <typename T> std::optional<DocumentList> encodeDocumentList(const QList<T> &items)
{
    try {
        DocumentList out;
        out.reserve(size_t(items.size()));
        for (const T &item : items)
            out.push_back(DocumentValue::fromJson(QJsonValue(item.toJson())));
        return out;
    } catch (const EncodingError &) {
        return std::nullopt;
    }
}

DocumentMap secondsMap(const DataManager::DateMap &map)
{
    DocumentMap out;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        out.emplace(it.key(), DocumentValue(secondsSince1970(it.value())));
    return out;
}

// A duration from another device may be any number; beyond this it is cut (about 300 years).
constexpr double kLongestDurationMs = 1.0e13;

QDateTime sessionEnd(const DorvingSession &session, const QDateTime &now)
{
    // A duration of 5400 s adds 5,400,000 ms. Plus infinity becomes the longest duration, while
    // NaN and minus infinity become 0. The clamp keeps the rounding and the date arithmetic in
    // range.
    const double ms = std::isfinite(session.duration)
                          ? std::clamp(session.duration * 1000.0, -kLongestDurationMs, kLongestDurationMs)
                          : (session.duration > 0 ? kLongestDurationMs : 0.0);
    // A session without a start time is measured from now, so its end moves with each call.
    return session.startTime.value_or(now).addMSecs(qint64(std::llround(ms)));
}

// Two copies of one active session id: the one that started later is the newer run (a
// schedule's runs share its id, and a run started again may end sooner); of one run, the copy
// that ends later is the newer (an extension only lengthens it).
bool isNewerCopy(const DorvingSession &a, const DorvingSession &b, const QDateTime &now)
{
    // With equal starts of 10:00, 90 minutes beats 60, as 11:30 is later than 11:00. With
    // different starts the later one wins even if it ends sooner. Two equal copies are newer in
    // neither direction.
    if (a.startTime && b.startTime && *a.startTime != *b.startTime)
        return *a.startTime > *b.startTime;
    return sessionEnd(a, now) > sessionEnd(b, now);
}

double secondsBetween(const QDateTime &from, const QDateTime &to)
{
    // Negative when the second date is the earlier one.
    return double(from.msecsTo(to)) / 1000.0;
}

// Ties go to the document's copy.
bool laterModified(const ScheduledSession &a, const ScheduledSession &b)
{
    // A schedule that was never stamped counts as older than one with a stamp.
    return a.lastModifiedAt.value_or(Json::distantPast()) > b.lastModifiedAt.value_or(Json::distantPast());
}

QList<QUuid> linkedSessionIds(const QList<DorvingSession> &active, const QUuid &scheduleId)
{
    QList<QUuid> out;
    for (const DorvingSession &session : active) {
        if (session.scheduledSessionId == scheduleId)
            out.append(session.id);
    }
    return out;
}

} // namespace

// Shared with the work that outlives a call; the backend's completions and posted tasks do
// nothing once the store is gone.
struct DataManager::Lifetime {
    // Raised before a document read or a merge starts and lowered in its completion.
    int pendingBackendWork = 0;
};

// Gathers the cloud writes asked for while it lives into one. Batches may nest: just the outermost
// sends, and only if persistToBackend was called meanwhile.
class DataManager::PushBatch {
public:
    explicit PushBatch(DataManager &store) : m_store(store) { ++m_store.m_pushBatchDepth; }
    ~PushBatch()
    {
        if (--m_store.m_pushBatchDepth > 0 || !m_store.m_pushBatched)
            return;
        // The flag and the waiting completions are taken out before the write. The depth is
        // already 0 here, so this call is sent and not gathered again.
        m_store.m_pushBatched = false;
        m_store.persistToBackend([completions = std::exchange(m_store.m_batchedPushCompletions, {})] {
            for (const auto &completion : completions)
                completion();
        });
    }
    // A copy would lower the depth twice for one rise, so copying is forbidden.
    PushBatch(const PushBatch &) = delete;
    PushBatch &operator=(const PushBatch &) = delete;

private:
    DataManager &m_store;
};

const QString DataManager::sessionStateDidChange = QStringLiteral("sessionStateDidChange");

// The texts are the preference keys, and for the four synced lists also the field names in the
// document. Changing one would orphan what is stored under it here and there.
QString DataManager::rawValue(StorageKey key)
{
    switch (key) {
    case StorageKey::DorvedApps:
        return QStringLiteral("DorvedApps");
    case StorageKey::DorvedWebsites:
        return QStringLiteral("DorvedWebsites");
    case StorageKey::Sessions:
        return QStringLiteral("Sessions");
    case StorageKey::ActiveSessions:
        return QStringLiteral("ActiveSessions");
    case StorageKey::MacDorvingSession:
        return QStringLiteral("MacDorvingSession");
    case StorageKey::MacDorvingSessions:
        return QStringLiteral("MacDorvingSessions");
    case StorageKey::StoppedSessionTombstones:
        return QStringLiteral("StoppedSessionTombstones");
    case StorageKey::StoppedSessionStoppedAt:
        return QStringLiteral("StoppedSessionStoppedAt");
    case StorageKey::DeletedScheduleTombstones:
        return QStringLiteral("DeletedScheduleTombstones");
    }
    return {};
}

DataManager::DataManager(Preferences &userDefaults, BackendServiceProtocol &backend, Clock &clock, MainLoop &mainLoop,
                         NotificationCenter &notifications)
    : m_userDefaults(userDefaults), m_backend(backend), m_clock(clock), m_mainLoop(mainLoop),
      m_notifications(notifications), m_lifetime(std::make_shared<Lifetime>())
{
    // The local copy is read before anything can arrive from the cloud, so a merge has this
    // device's lists to compare with.
    loadLocal();
    m_signOutObservation =
        NotificationObservation(m_notifications, UserService::didSignOutNotification,
                                [this](const QString &, const QVariantMap &) { clearSignedOutAccountData(); });
}

DataManager::~DataManager() = default;

DataManager &DataManager::shared()
{
    static DataManager *instance = [] {
        PlatformServices &services = PlatformServices::defaults();
        auto *manager = new DataManager(*services.standardPreferences, FirebaseBackendService::shared(),
                                        *services.clock, *services.mainLoop, *services.notifications);
        // Set before the start, so the first snapshot can already hand the look over.
        manager->setCustomizationManager(&CustomizationManager::shared());
        manager->start();
        return manager;
    }();
    return *instance;
}

void DataManager::setSessionEngineHooks(SessionEngineHooks hooks)
{
    // Each hook may be empty and is tested before it is called.
    m_hooks = std::move(hooks);
    // An engine made after the first load has missed what that load would have started.
    if (m_hasLoadedFromBackend)
        postToMain([this] { enforceActiveSessionsWithMacContent(); });
}

void DataManager::setCustomizationManager(CustomizationManager *customization)
{
    m_customization = customization;
}

void DataManager::start()
{
    // The listener starts when the first load has answered, also after a failed or skipped one.
    // Without a user it declines to start by itself.
    loadFromBackend([this] { startRealtimeListener(); });
}

int DataManager::pendingBackendWork() const
{
    return m_lifetime->pendingBackendWork;
}

void DataManager::postToMain(std::function<void()> task) const
{
    // The task holds a weak pointer to the lifetime, so a task that captured this is dropped once
    // the store is destroyed.
    m_mainLoop.post([life = std::weak_ptr<Lifetime>(m_lifetime), task = std::move(task)] {
        if (life.lock())
            task();
    });
}

// ---- Local copy --------------------------------------------------------------------------

namespace {

// Json::serializeList's bytes; for records that write themselves, the buffer is sized by the
// first record once, so a long list's text is not copied again and again as it grows.
template <typename T> QByteArray serializeStoredList(const QList<T> &items)
{
    if constexpr (requires(const T &item, Json::Writer &writer) { item.writeJson(writer); }) {
        // With fewer than two records there is no growing text to save on.
        if (items.size() < 2)
            return Json::serializeList(items);
        // Written only to learn its size; the loop below writes the first record again.
        Json::Writer first;
        items.first().writeJson(first);
        Json::Writer writer;
        // A quarter more than the first record suggests: at 200 bytes and 100 records, 200 * 125 +
        // 64 = 25,064 bytes. It is only an estimate, so longer records still fit by growing.
        writer.reserve(first.take().size() * (items.size() + items.size() / 4) + 64);
        writer.beginArray();
        for (const T &item : items)
            item.writeJson(writer);
        writer.endArray();
        return writer.take();
    } else {
        return Json::serializeList(items);
    }
}

} // namespace

// Tells whether storing the list would change nothing, so callers can skip the write. The order
// counts, and a key that was never written is not stored even when both lists are empty.
template <typename T> bool DataManager::isStoredAs(StorageKey key, const QList<T> &list, const QList<T> &held) const
{
    // `held` is what the stored bytes decoded to, or what was last stored, unless they did not decode.
    return list.size() == held.size() && !isListUndecodable(key) && m_userDefaults.contains(rawValue(key))
           && std::equal(list.cbegin(), list.cend(), held.cbegin(),
                         [](const T &a, const T &b) { return a.isIdenticalTo(b); });
}

// False when a record cannot be encoded; the bytes stored before then stay untouched.
template <typename T> bool DataManager::storeList(StorageKey key, const QList<T> &list)
{
    QByteArray bytes;
    try {
        bytes = serializeStoredList(list);
    } catch (const EncodingError &) {
        return false;
    }
    m_userDefaults.setData(rawValue(key), bytes);
    m_userDefaults.synchronize();
    return true;
}

void DataManager::storeActiveSessions()
{
    storeList(StorageKey::ActiveSessions, m_activeSessions);
    // The list stored now is this device's own, also when the stored one did not decode.
    m_undecodableLists.erase(StorageKey::ActiveSessions);
    // loadFromBackend notes this counter when it asks for the document. If it has moved when the
    // answer comes, the document's active list is not applied.
    ++m_activeListChanges;
}

void DataManager::storeMacSessions(const QList<MacDorvingSession> &list)
{
    storeList(StorageKey::MacDorvingSessions, list);
}

void DataManager::forgetMacSessions(const QList<QUuid> &ids)
{
    QList<MacDorvingSession> list = loadMacSessions();
    const qsizetype removed = list.removeIf([&](const MacDorvingSession &s) { return ids.contains(s.id); });
    // Nothing matched, so nothing is written.
    if (removed == 0)
        return;
    storeMacSessions(list);
    // loadMacSessions falls back to this older single entry when the list cannot be read, so a
    // forgotten session must not survive there.
    m_userDefaults.remove(rawValue(StorageKey::MacDorvingSession));
    m_userDefaults.synchronize();
    consoleLog(
        QStringLiteral("🗑️ [Mac] Cleared %1 dorving session(s) stopped on another device (%2 still persisted)")
            .arg(removed)
            .arg(list.size()));
}

void DataManager::loadLocal()
{
    auto loadList = [this](StorageKey key, auto &field) {
        using List = std::remove_reference_t<decltype(field)>;
        // The mark is taken off as well as set, so it describes the latest read.
        if (std::optional<List> stored = loadStored<List>(key)) {
            field = std::move(*stored);
            m_undecodableLists.erase(key);
            return;
        }
        // The field is emptied in both remaining cases, but only a key that exists is marked. A
        // marked list is left out of cloud writes, and the document's copy may replace it whatever
        // its stamp.
        field = {};
        if (m_userDefaults.contains(rawValue(key))) {
            m_undecodableLists.insert(key);
            consoleLog(QStringLiteral("⚠️ [Mac] Stored %1 does not decode; keeping it until the backend copy "
                                      "replaces it")
                           .arg(rawValue(key)));
        }
    };
    loadList(StorageKey::DorvedApps, m_dorvedApps);
    loadList(StorageKey::DorvedWebsites, m_dorvedWebsites);
    loadList(StorageKey::Sessions, m_sessions);
    loadList(StorageKey::ActiveSessions, m_activeSessions);

    // One moment judges the maps below. A map that does not decode leaves its member as it is.
    const QDateTime now = m_clock.now();
    if (auto map = decodeDateMap(m_userDefaults.data(rawValue(StorageKey::StoppedSessionTombstones))))
        m_stoppedSessionTombstones = unexpired(*map, now);
    // Runs after the tombstones are read, because a stop time is kept only beside a live
    // tombstone.
    if (auto map = decodeDateMap(m_userDefaults.data(rawValue(StorageKey::StoppedSessionStoppedAt))))
        m_stoppedSessionStoppedAt = restrictedTo(*map, m_stoppedSessionTombstones);
    if (auto map = decodeDateMap(m_userDefaults.data(rawValue(StorageKey::DeletedScheduleTombstones))))
        m_deletedScheduleTombstones = unexpired(*map, now);
    // This map holds the moments of the stops, not their ends, so the limit is 48 hours back: a
    // stop 47 hours ago stays, one 49 hours ago goes.
    if (auto map = decodeDateMap(m_userDefaults.data(kStoppedHereAt)))
        m_stoppedHere = unexpired(*map, now.addSecs(-kUnlistedStopTombstoneSeconds));

    consoleLog(QStringLiteral("📂 [Mac] Loaded: %1 apps, %2 websites, %3 sessions")
                   .arg(m_dorvedApps.size())
                   .arg(m_dorvedWebsites.size())
                   .arg(m_sessions.size()));
}

std::optional<MacDorvingSession> DataManager::loadStoredMacSession() const
{
    return loadStored<MacDorvingSession>(StorageKey::MacDorvingSession);
}

// ---- Tombstones --------------------------------------------------------------------------

void DataManager::recordStopTombstone(const QUuid &id, const QDateTime &expiry)
{
    // The expiry is the moment until which copies of the run are refused, normally its planned
    // end; the stop time recorded beside it tells old runs from later ones.
    const QString key = uuidText(id);
    // A schedule's runs share its id: an earlier stop of a longer run still holds for that run.
    const auto held = m_stoppedSessionTombstones.constFind(key);
    // Only a later expiry replaces the held one: with 18:00 held, a new 16:00 changes nothing.
    if (held == m_stoppedSessionTombstones.cend() || *held < expiry)
        m_stoppedSessionTombstones.insert(key, expiry);
    // The stop time, unlike the expiry, is overwritten at each stop, so a run started before the
    // latest stop counts as stopped.
    m_stoppedSessionStoppedAt.insert(key, m_clock.now());
    persistStopTombstones();
}

// Decides whether a copy of a session is one that was already stopped. Take a stop at 10:30 with a
// tombstone until 12:00: a copy started at 10:00 is refused, while a run started at 11:00 under
// the same id passes. Without a start time the tombstone's expiry decides alone.
bool DataManager::isStopTombstoned(const QUuid &id, const std::optional<QDateTime> &startTime) const
{
    if (m_stoppedHere.isEmpty() && m_stoppedSessionTombstones.isEmpty())
        return false;
    const QString key = uuidText(id);
    // A run stopped here stays stopped after its tombstone expired: another device may have
    // extended it before it heard of the stop, and its copy may come back only now.
    const auto stoppedHere = m_stoppedHere.constFind(key);
    if (startTime && stoppedHere != m_stoppedHere.cend() && *startTime <= *stoppedHere)
        return true;
    const auto expiry = m_stoppedSessionTombstones.constFind(key);
    if (expiry == m_stoppedSessionTombstones.cend())
        return false;
    if (startTime) {
        const auto stoppedAt = m_stoppedSessionStoppedAt.constFind(key);
        // Started after the stop, so it is a later run of the same id.
        if (stoppedAt != m_stoppedSessionStoppedAt.cend() && *startTime > *stoppedAt)
            return false;
        // Reached when no stop time is known or the run began before it; a run that began after
        // the expiry cannot be the one that was stopped.
        if (*startTime > *expiry)
            return false;
    }
    // The map may still hold expired entries until its next write, so the expiry is compared here
    // too.
    return m_clock.now() < *expiry;
}

void DataManager::clearStopTombstone(const QUuid &id)
{
    const QString key = uuidText(id);
    // The three removals run as separate statements. Joined directly with ||, the first hit would
    // skip the others.
    const bool removedTombstone = m_stoppedSessionTombstones.remove(key) > 0;
    const bool removedStoppedAt = m_stoppedSessionStoppedAt.remove(key) > 0;
    const bool removedHere = m_stoppedHere.remove(key) > 0;
    if (removedTombstone || removedStoppedAt || removedHere)
        persistStopTombstones();
}

// Lengthens a stop to cover a copy that ends later than the tombstone, and says whether it did.
// With a tombstone until 11:00 and a stopped copy now ending at 12:00, the stop holds until 12:00.
// Callers use the answer to decide whether the cloud must hear of it.
bool DataManager::holdStopThroughEndOf(const DorvingSession &copy)
{
    if (!isStopTombstoned(copy.id, copy.startTime))
        return false;
    const QString key = uuidText(copy.id);
    const QDateTime now = m_clock.now();
    const QDateTime end = sessionEnd(copy, now);
    const auto held = m_stoppedSessionTombstones.constFind(key);
    // A copy that has already ended needs no cover, and one that the held tombstone outlasts
    // changes nothing.
    if (end <= now || (held != m_stoppedSessionTombstones.cend() && end <= *held))
        return false;
    // Extended on another device before it heard of the stop: the stop holds for the longer run.
    m_stoppedSessionTombstones.insert(key, end);
    // The shared stop time may have been dropped together with an expired tombstone. It is put
    // back from this device's own record, so a later run can still be told from the stopped one.
    if (const auto here = m_stoppedHere.constFind(key); here != m_stoppedHere.cend())
        m_stoppedSessionStoppedAt.insert(key, *here);
    persistStopTombstones();
    return true;
}

void DataManager::persistStopTombstones()
{
    // Expired entries are dropped whenever the maps are written, so they never pile up.
    m_stoppedSessionTombstones = unexpired(m_stoppedSessionTombstones, m_clock.now());
    // Must follow the line above: it keeps the times of the tombstones that are left.
    m_stoppedSessionStoppedAt = restrictedTo(m_stoppedSessionStoppedAt, m_stoppedSessionTombstones);
    m_userDefaults.setData(rawValue(StorageKey::StoppedSessionTombstones), encodeDateMap(m_stoppedSessionTombstones));
    m_userDefaults.setData(rawValue(StorageKey::StoppedSessionStoppedAt), encodeDateMap(m_stoppedSessionStoppedAt));
    // Kept 48 hours from the moment of the stop, independent of the tombstones, which may expire
    // much sooner.
    m_stoppedHere = unexpired(m_stoppedHere, m_clock.now().addSecs(-kUnlistedStopTombstoneSeconds));
    m_userDefaults.setData(kStoppedHereAt, encodeDateMap(m_stoppedHere));
    m_userDefaults.synchronize();
}

void DataManager::mergeRemoteStopTombstones(const DocumentFields &document)
{
    // The merge works on copies: the later date wins for each id, then what has expired is cut
    // before it becomes the state. A device that knows fewer stops therefore takes none away here.
    DateMap tombstones = m_stoppedSessionTombstones;
    mergeLater(tombstones, member(document, QStringLiteral("stoppedSessionIds")));
    DateMap stoppedAt = m_stoppedSessionStoppedAt;
    mergeLater(stoppedAt, member(document, QStringLiteral("stoppedSessionTimes")));
    m_stoppedSessionTombstones = unexpired(tombstones, m_clock.now());
    m_stoppedSessionStoppedAt = restrictedTo(stoppedAt, m_stoppedSessionTombstones);
    persistStopTombstones();
}

void DataManager::recordDeleteTombstone(const QUuid &id, const std::optional<QDateTime> &expiry)
{
    // Without a given expiry the deletion is remembered for 30 days, during which a copy from a
    // device that has not heard of it is filtered out.
    m_deletedScheduleTombstones.insert(uuidText(id), expiry.value_or(m_clock.now().addSecs(kDeleteTombstoneSeconds)));
    persistDeleteTombstones();
}

void DataManager::mergeRemoteDeleteTombstones(const DocumentValue *value)
{
    // A document without this map leaves the known deletions alone and causes no store.
    if (!value || !value->map())
        return;
    DateMap tombstones = m_deletedScheduleTombstones;
    mergeLater(tombstones, value);
    m_deletedScheduleTombstones = unexpired(tombstones, m_clock.now());
    persistDeleteTombstones();
}

void DataManager::persistDeleteTombstones()
{
    m_deletedScheduleTombstones = unexpired(m_deletedScheduleTombstones, m_clock.now());
    m_userDefaults.setData(rawValue(StorageKey::DeletedScheduleTombstones), encodeDateMap(m_deletedScheduleTombstones));
    m_userDefaults.synchronize();
}

// Ends the first active session that belongs to the schedule. One that the engine runs here goes
// to the engine; another goes to stopPhoneSession, which stops it through the cloud document.
void DataManager::stopSession(const QUuid &scheduleId)
{
    const auto entry = std::find_if(m_activeSessions.cbegin(), m_activeSessions.cend(),
                                    [&](const auto &session) { return session.scheduledSessionId == scheduleId; });
    if (entry == m_activeSessions.cend())
        return;
    // Copied, because stopPhoneSession removes the entry from the list while still using its name
    // and id.
    const DorvingSession session = *entry;
    if (engineSessionIds().contains(session.id)) {
        postToMain([this, id = session.id] {
            if (m_hooks.stopSession)
                m_hooks.stopSession(id, true);
        });
        return;
    }
    stopPhoneSession(session);
}

QList<QUuid> DataManager::engineSessionIds() const
{
    // Without an engine nothing runs here, so the answer is an empty list.
    return m_hooks.currentSessionIds ? m_hooks.currentSessionIds() : QList<QUuid>{};
}

bool DataManager::wasRecentlyStopped(const QUuid &id, const QDateTime &now) const
{
    const auto stoppedAt = m_recentlyStoppedSessions.constFind(uuidText(id));
    // Compared in milliseconds: 59,999 ms after the stop still counts as recent, 60,000 ms does
    // not.
    return stoppedAt != m_recentlyStoppedSessions.cend() && stoppedAt->msecsTo(now) < kRecentStopSeconds * 1000;
}

// ---- Loading from the cloud document -----------------------------------------------------

void DataManager::loadFromBackend(std::function<void()> completion)
{
    const std::optional<AuthUser> user = m_backend.auth().currentUser();
    if (!user) {
        // The completion is posted, not called, so it runs after this call has returned, as it
        // normally does with a real load.
        consoleLog(QStringLiteral("☁️ [Mac] Backend load skipped: no signed-in user"));
        if (completion)
            postToMain(std::move(completion));
        return;
    }
    // Each load gets a new number, which makes the answers of earlier loads outdated.
    const quint64 generation = ++m_loadGeneration;
    m_loadUnderWay = generation;
    // Noted before the request is sent, so a change of the active list made while the read is
    // under way can be noticed.
    const quint64 activeListChanges = m_activeListChanges;
    const QString userId = user->uid;
    ++m_lifetime->pendingBackendWork;
    m_backend.getUser(userId, [this, life = std::weak_ptr<Lifetime>(m_lifetime), generation, activeListChanges, userId,
                               completion = std::move(completion)](const std::optional<DocumentFields> &fields,
                                                                   const std::optional<BackendError> &error) {
        const auto alive = life.lock();
        if (!alive)
            return;
        // The count drops before anything else, also for an answer that finishLoad will discard.
        --alive->pendingBackendWork;
        finishLoad(generation, activeListChanges, userId, fields, error);
        // Called whatever the outcome was: applied, dropped or failed.
        if (completion)
            completion();
        // Only the latest load answers the callers that joined; an earlier one leaves them waiting
        // for it. The mark is taken off first, so a callback that joins again starts a new load,
        // and the list is emptied before its callbacks run.
        if (m_loadUnderWay == generation) {
            m_loadUnderWay.reset();
            for (const std::function<void()> &joined : std::exchange(m_joinedLoads, {}))
                joined();
        }
    });
}

// Shares a load that is under way instead of starting another, which would make the running one
// outdated.
void DataManager::joinLoadFromBackend(std::function<void()> completion)
{
    if (!m_loadUnderWay) {
        loadFromBackend(std::move(completion));
        return;
    }
    if (completion)
        m_joinedLoads.push_back(std::move(completion));
}

// Decides whether a load's answer may be used. It must belong to the latest load, to the account
// that is signed in now, and carry no error; only then does m_cloudUserId open the way for writes.
void DataManager::finishLoad(quint64 generation, quint64 activeListChangesAtRead, const QString &userId,
                             const std::optional<DocumentFields> &fields, const std::optional<BackendError> &error)
{
    // Loads are not serialised: an answer that arrives after a later load was started may
    // hold an older document, and applying it would roll the state back.
    if (generation != m_loadGeneration) {
        consoleLog(QStringLiteral("☁️ [Mac] Dropped an outdated backend load; a later load is under way"));
        return;
    }
    const std::optional<AuthUser> user = m_backend.auth().currentUser();
    // The account may have changed while the document was being read.
    if (!user || user->uid != userId) {
        consoleLog(QStringLiteral("☁️ [Mac] Dropped a backend load for an account that is no longer signed in"));
        return;
    }
    if (error) {
        consoleLog(QStringLiteral("⚠️ [Mac] Failed to load from backend: ") + error->description());
        // Writes may still be closed after a failed load. The next snapshot opens them and then
        // sends the state once.
        m_sendStateAtNextSnapshot = true;
        return;
    }
    m_sendStateAtNextSnapshot = false;
    // From here this account's cloud state is known, so local lists may be written to it.
    m_cloudUserId = userId;
    // An account without a document has nothing to merge, so a write held back earlier can go out
    // and create it.
    if (!fields) {
        consoleLog(QStringLiteral("☁️ [Mac] No backend user document found"));
        sendSkippedWrite(userId);
        return;
    }
    // The flag is true when storeActiveSessions or a merge ran between the request and this
    // answer.
    applyBackendDocument(*fields, m_activeListChanges != activeListChangesAtRead);
    // Sent after the merge, so the write carries the merged state and not the one from before.
    sendSkippedWrite(userId);
}

void DataManager::sendSkippedWrite(const QString &userId)
{
    if (m_skippedWriteUserId == userId) {
        // Taken off before the write, because persistToBackend sets it again if it has to skip
        // once more.
        m_skippedWriteUserId.reset();
        consoleLog(QStringLiteral("☁️ [Mac] Syncing the changes made before the backend document was loaded"));
        persistToBackend();
        return;
    }
    // The stored mark tells of a failed write, also one from an earlier run. It is skipped while a
    // retry is already waiting, which would send the same state.
    if (!hasWriteRetryPending() && m_userDefaults.value(kUnsentWriteUser).toString() == userId) {
        consoleLog(QStringLiteral("☁️ [Mac] Syncing the changes whose sync failed before the last quit"));
        persistToBackend();
    }
}

void DataManager::applyBackendDocument(const DocumentFields &document, bool activeListChangedSinceRead)
{
    const bool firstLoad = !m_hasLoadedFromBackend;
    // Both kinds of tombstones are merged first, since the schedules and the active sessions below
    // are filtered by them.
    mergeRemoteStopTombstones(document);
    mergeRemoteDeleteTombstones(member(document, QStringLiteral("deletedScheduleIds")));
    applyRemoteList(document, StorageKey::DorvedApps, m_dorvedApps, kAppsModifiedAt,
                    QStringLiteral("☁️ [Mac] Loaded %1 dorved apps from backend"),
                    QStringLiteral("☁️ [Mac] Kept %1 local dorved apps; backend copy is stale"));
    applyRemoteList(document, StorageKey::DorvedWebsites, m_dorvedWebsites, kWebsitesModifiedAt,
                    QStringLiteral("☁️ [Mac] Loaded %1 dorved websites from backend"),
                    QStringLiteral("☁️ [Mac] Kept %1 local dorved websites; backend copy is stale"));
    // Schedules come before active sessions: the active list drops entries whose schedule is not
    // in m_sessions.
    applyRemoteSessions(document, RemoteSource::load);
    // The document was read before the last change of the active list here (an extension, a
    // start or a stop): its copy of the list is older than this device's and would roll it back.
    if (activeListChangedSinceRead)
        consoleLog(QStringLiteral("☁️ [Mac] Kept the local active sessions: they changed after the backend read"));
    else
        applyRemoteActiveSessions(document);
    m_hasLoadedFromBackend = true;
    // Sessions are started here only on the first load; later changes are enforced by the
    // snapshots.
    if (firstLoad)
        enforceActiveSessionsWithMacContent();
}

// Replaces a blocked list as a whole when the document's stamp is newer. Apps and websites have
// separate stamps, so an edit of one does not hold back the other.
template <typename T>
void DataManager::applyRemoteList(const DocumentFields &document, StorageKey key, QList<T> &field,
                                  const QString &stampKey, const QString &takenLine, const QString &keptLine)
{
    const DocumentValue *value = member(document, rawValue(key));
    // A document without a stamp counts as 0.
    const double remoteStamp = numberMember(document, stampKey).value_or(0.0);
    const double localStamp = m_userDefaults.doubleForKey(stampKey);
    // A stored list that did not decode is unknown here, so the document's copy replaces it
    // whatever the stamps say.
    if (!(localStamp == 0 || remoteStamp > localStamp || isListUndecodable(key))) {
        // The copy that stays is told only when the document's decodes; none is kept for that.
        if (decodesAsDocumentList<T>(value))
            consoleLog(keptLine.arg(field.size()));
        return;
    }
    std::optional<QList<T>> remote = decodeDocumentList<T>(value);
    // A copy that does not decode leaves the list, its stored form and its stamp as they are.
    if (!remote)
        return;
    // Asked before the field is replaced, as it compares with what is held now.
    const bool stored = isStoredAs(key, *remote, field);
    const qsizetype count = remote->size();
    // The remote stamp is taken over, not the current time, so the same copy does not count as
    // newer when it arrives again.
    m_userDefaults.setDouble(stampKey, remoteStamp);
    // A copy identical to this computer's leaves its list in place: the decoded one, just made and
    // still in the cache, is the one let go.
    if (!stored) {
        field = std::move(*remote);
        storeList(key, field);
    }
    m_undecodableLists.erase(key);
    consoleLog(takenLine.arg(count));
}

bool DataManager::isDeleteTombstoned(const QUuid &id, const QDateTime &now) const
{
    // Asked for every schedule of a load: no key text is made while there is nothing to find.
    if (m_deletedScheduleTombstones.isEmpty())
        return false;
    // The expiry is compared as well, since the map may still hold entries that have run out.
    const auto expiry = m_deletedScheduleTombstones.constFind(uuidText(id));
    return expiry != m_deletedScheduleTombstones.cend() && *expiry > now;
}

// Merges the document's schedules with this device's one by one: the later modified copy wins,
// deleted ones go, and those known only here stay. Loads and snapshots share it; just a load
// writes back the schedules the document lacks.
void DataManager::applyRemoteSessions(const DocumentFields &document, RemoteSource source)
{
    // The pointers lead into m_sessions, so that list must not change until the merge below is
    // done.
    const SessionsById localById = localSessionsById();
    // A copy that this Mac's does not lose to, or that is the same, gives way to it at once: the
    // decoded copy is freed while still in the cache, and the kept one is not freed with the old list.
    std::optional<QList<ScheduledSession>> decoded = decodeDocumentList<ScheduledSession>(
        member(document, rawValue(StorageKey::Sessions)), [&](ScheduledSession &theirs, qsizetype) {
            const ScheduledSession *ours = localById.value(theirs.id);
            // Ours wins only when it was modified later. At a tie theirs stays, unless both are
            // identical and it makes no difference.
            if (ours && (laterModified(*ours, theirs) || ours->isIdenticalTo(theirs)))
                theirs = *ours;
        });
    if (!decoded)
        return;
    const QDateTime now = m_clock.now();
    // The decoded list is filtered and merged in place: a long list is not copied record by record.
    QList<ScheduledSession> filtered = std::move(*decoded);
    // Taken before the filter, so the log can tell how many schedules the tombstones removed.
    const qsizetype remoteCount = filtered.size();
    QSet<QUuid> remoteIds;
    remoteIds.reserve(remoteCount);
    bool anyTombstoned = false;
    for (const ScheduledSession &schedule : std::as_const(filtered)) {
        // The ids of deleted schedules are gathered too; this set says what the document holds,
        // not what is kept.
        remoteIds.insert(schedule.id);
        anyTombstoned = anyTombstoned || isDeleteTombstoned(schedule.id, now);
    }
    if (anyTombstoned)
        filtered.removeIf([&](const ScheduledSession &schedule) { return isDeleteTombstoned(schedule.id, now); });
    const qsizetype filteredCount = filtered.size();
    const qsizetype localCount = m_sessions.size();
    // Stored before the old list is let go: its many small blocks are freed after the stored
    // text's one large block is taken, not before.
    // Every copy was settled against this Mac's as it was decoded: with none filtered out, only
    // the schedules the document lacks are left to add, by the ids already gathered.
    QList<ScheduledSession> merged =
        renameDuplicateSessions(anyTombstoned ? mergeSessions(std::move(filtered), localById)
                                              : withLocalOnlySessions(std::move(filtered), remoteIds));
    // Compared with the old list, so an unchanged snapshot costs no store.
    if (!isStoredAs(StorageKey::Sessions, merged, m_sessions))
        storeList(StorageKey::Sessions, merged);
    m_sessions = std::move(merged);
    m_undecodableLists.erase(StorageKey::Sessions);
    if (source == RemoteSource::realtime) {
        // Schedules made here and not yet in the document stay; their own write sends them.
        consoleLog(QStringLiteral("☁️ [Mac REALTIME] Updated sessions: %1 (was %2 locally, %3 filtered by "
                                  "delete-tombstone)")
                       .arg(filteredCount)
                       .arg(localCount)
                       .arg(remoteCount - filteredCount));
        return;
    }
    consoleLog(QStringLiteral("☁️ [Mac] Loaded %1 sessions from backend (was %2 locally, %3 filtered by "
                              "delete-tombstone)")
                   .arg(filteredCount)
                   .arg(localCount)
                   .arg(remoteCount - filteredCount));

    // After the merge, an id that is not in the document was made here or never got through, so it
    // has to be sent.
    const auto localOnly = std::count_if(m_sessions.cbegin(), m_sessions.cend(),
                                         [&](const ScheduledSession &s) { return !remoteIds.contains(s.id); });
    if (localOnly > 0) {
        consoleLog(QStringLiteral("☁️ [Mac] Keeping %1 local session(s) that the backend lacks; syncing them")
                       .arg(localOnly));
        // Posted, so the write starts after the rest of this load has been applied and carries
        // that too.
        postToMain([this] { persistToBackend(); });
    }
}

// Tells whether a cloud value can be turned into JSON. Timestamps and non-finite numbers cannot,
// and one of them deep inside a list or map rules out the whole value.
bool DataManager::isValidJsonValue(const DocumentValue &value)
{
    switch (value.kind()) {
    case DocumentValue::Kind::Timestamp:
    case DocumentValue::Kind::ServerTimestamp:
        return false;
    case DocumentValue::Kind::Double:
        return std::isfinite(*value.toDouble());
    case DocumentValue::Kind::List:
        return std::all_of(value.list()->cbegin(), value.list()->cend(), &isValidJsonValue);
    case DocumentValue::Kind::Map:
        return std::all_of(value.map()->cbegin(), value.map()->cend(),
                           [](const auto &entry) { return isValidJsonValue(entry.second); });
    case DocumentValue::Kind::Null:
    case DocumentValue::Kind::Boolean:
    case DocumentValue::Kind::Integer:
    case DocumentValue::Kind::Text:
        break;
    }
    return true;
}

// An index of pointers for quick lookup. With a doubled id the first entry is the one found; a
// change of m_sessions makes the pointers invalid.
DataManager::SessionsById DataManager::localSessionsById() const
{
    SessionsById localById;
    localById.reserve(m_sessions.size());
    for (const ScheduledSession &local : m_sessions) {
        if (!localById.contains(local.id))
            localById.insert(local.id, &local);
    }
    return localById;
}

QList<ScheduledSession> DataManager::mergeSessions(QList<ScheduledSession> remote) const
{
    return mergeSessions(std::move(remote), localSessionsById());
}

// Settles each remote schedule against ours and then appends the ones known only here. The remote
// order is kept, and ties go to the document's copy.
QList<ScheduledSession> DataManager::mergeSessions(QList<ScheduledSession> remote, const SessionsById &localById) const
{
    QSet<QUuid> remoteIds;
    remoteIds.reserve(remote.size());
    for (ScheduledSession &theirs : remote) {
        remoteIds.insert(theirs.id);
        const ScheduledSession *ours = localById.value(theirs.id);
        if (ours && laterModified(*ours, theirs))
            theirs = *ours;
    }
    return withLocalOnlySessions(std::move(remote), remoteIds);
}

QList<ScheduledSession> DataManager::withLocalOnlySessions(QList<ScheduledSession> remote,
                                                           const QSet<QUuid> &remoteIds) const
{
    // A schedule made here whose push has not reached the document yet is not in the remote
    // list; it stays unless it was deleted.
    const QDateTime now = m_clock.now();
    QSet<QUuid> kept;
    for (const ScheduledSession &local : m_sessions) {
        // Three reasons to leave a local schedule out: the document has it, it was already
        // appended, or it was deleted.
        if (remoteIds.contains(local.id) || kept.contains(local.id) || isDeleteTombstoned(local.id, now))
            continue;
        kept.insert(local.id);
        remote.append(local);
    }
    return remote;
}

// Numbers repeated names in list order: Focus, focus and FOCUS become Focus, focus 2 and FOCUS 3.
// The first keeps its name, and a renamed one keeps its own capitals.
QList<ScheduledSession> DataManager::renameDuplicateSessions(QList<ScheduledSession> list) const
{
    // Names are compared trimmed and lowered. An ASCII name, the usual kind, is lowered into one
    // buffer sized for all the names, not into a text of its own; any other is lowered by Qt.
    qsizetype length = 0;
    for (const ScheduledSession &schedule : std::as_const(list))
        length += schedule.name.size();
    // Sized once for the names together and never grown, because the keys in the map are views
    // into it; a reallocation would leave them dangling.
    QString asciiLowered(length, Qt::Uninitialized);
    QChar *next = asciiLowered.data();
    std::vector<QString> otherLowered;
    QHash<QStringView, int> counts;
    counts.reserve(list.size());
    for (ScheduledSession &schedule : list) {
        const QStringView trimmed = QStringView(schedule.name).trimmed();
        QChar *const start = next;
        bool ascii = true;
        for (const QChar c : trimmed) {
            if (c.unicode() >= 0x80) {
                ascii = false;
                break;
            }
            *next++ = c >= u'A' && c <= u'Z' ? QChar(c.unicode() + (u'a' - u'A')) : c;
        }
        QStringView key(start, next);
        if (!ascii) {
            // The characters already written for this name are given up, and the next name reuses
            // their place.
            next = start;
            // A text's characters stay where they are when the text moves.
            key = otherLowered.emplace_back(trimmed.toString().toLower());
        }
        int &count = counts[key];
        // The first of its kind stays untouched, including spaces around its name.
        if (++count == 1)
            continue;
        schedule.name = trimmed.toString() + QLatin1Char(' ') + QString::number(count);
        consoleLog(QStringLiteral("⚠️ [Mac] Renamed session to '%1' to avoid duplicate").arg(schedule.name));
    }
    return list;
}

// Merges the active list of a loaded document with this device's. Two cases end early: an empty
// remote list clears the local one if the local sessions are tombstoned, and is not believed if
// they are not. Otherwise the lists are joined by id, stopped sessions are left out, and a write
// follows if the document turned out to be behind.
void DataManager::applyRemoteActiveSessions(const DocumentFields &document)
{
    const DocumentValue *activeMember = member(document, rawValue(StorageKey::ActiveSessions));
    // A missing field is not the same as an empty list: only a present one can take the two early
    // ways out below.
    const bool present = activeMember != nullptr;
    const QList<DorvingSession> remote =
        decodeDocumentList<DorvingSession>(activeMember).value_or(QList<DorvingSession>{});

    QSet<QUuid> scheduleIds;
    scheduleIds.reserve(m_sessions.size());
    for (const ScheduledSession &schedule : m_sessions)
        scheduleIds.insert(schedule.id);
    QList<DorvingSession> kept;
    for (const DorvingSession &session : remote) {
        // A session that names a schedule must find it here; one without a schedule needs none.
        if (!session.scheduledSessionId || scheduleIds.contains(*session.scheduledSessionId))
            kept.append(session);
    }
    const qsizetype orphans = remote.size() - kept.size();
    if (orphans > 0)
        consoleLog(QStringLiteral("🗑️ [Mac] Removed %1 orphaned active session(s) from backend").arg(orphans));

    // This is also true for an empty list, so the test below asks for local sessions separately.
    const bool allStopped =
        std::all_of(m_activeSessions.cbegin(), m_activeSessions.cend(),
                    [this](const DorvingSession &s) { return isStopTombstoned(s.id, s.startTime); });

    if (present && kept.isEmpty() && !m_activeSessions.isEmpty() && allStopped) {
        consoleLog(QStringLiteral(
            "🛑 [Mac] Backend has 0 active sessions and all local sessions are tombstoned - clearing local"));
        // The ids are noted before the list is cleared, since the posted stop needs them.
        QList<QUuid> stopped;
        for (const DorvingSession &session : std::as_const(m_activeSessions))
            stopped.append(session.id);
        m_activeSessions.clear();
        storeActiveSessions();
        m_undecodableLists.erase(StorageKey::ActiveSessions);
        // A session started between this load and the queued stop is not one of these.
        postToMain([this, stopped] { stopLocalDorvingForRemoteStop(stopped); });
        consoleLog(QStringLiteral("☁️ [Mac] Loaded 0 active session(s) from backend, cleared local session"));
        return;
    }
    if (present && kept.isEmpty() && !m_activeSessions.isEmpty()) {
        consoleLog(QStringLiteral("⚠️ [Mac] Backend has 0 active sessions but local sessions lack stop tombstones "
                                  "— keeping local (suspected race), will re-sync"));
        // Sent again so that the document gets back the sessions it lacks.
        postToMain([this] { persistToBackend(); });
        return;
    }

    const QDateTime now = m_clock.now();
    QSet<QUuid> keptIds;
    keptIds.reserve(kept.size());
    for (const DorvingSession &session : kept)
        keptIds.insert(session.id);
    // A session stopped on another device must not be kept here and written back: its stop
    // tombstone, merged above, says so.
    QList<DorvingSession> merged;
    // Where each id first stands in `merged`.
    QHash<QUuid, qsizetype> mergedAt;
    // Only the first position of an id is noted, so a doubled id is compared with its first entry.
    const auto appendMerged = [&](const DorvingSession &session) {
        if (!mergedAt.contains(session.id))
            mergedAt.insert(session.id, merged.size());
        merged.append(session);
    };
    // Gathered now and stopped after the merge, so the engine does not change the lists while they
    // are being walked.
    QList<QUuid> stoppedElsewhere;
    // Counts the reasons to write: sessions the document lacks or holds in an older copy. The
    // counter below counts the stops it does not know.
    qsizetype localOnly = 0;
    qsizetype staleInDocument = 0;
    for (const DorvingSession &session : std::as_const(m_activeSessions)) {
        if (isStopTombstoned(session.id, session.startTime)) {
            consoleLog(
                QStringLiteral("🛑 [Mac] Dropping stopped session '%1' — still tombstoned").arg(session.name));
            if (holdStopThroughEndOf(session))
                ++staleInDocument;
            stoppedElsewhere.append(session.id);
            continue;
        }
        appendMerged(session);
        // The document has it too, so the copies are compared in the second loop.
        if (keptIds.contains(session.id))
            continue;
        // Such a session stays in the merged list but does not by itself cause a write.
        if (wasRecentlyStopped(session.id, now)) {
            consoleLog(QStringLiteral("🛑 [Mac] Skipping recently stopped session '%1' from sync").arg(session.name));
            continue;
        }
        ++localOnly;
    }
    for (const DorvingSession &session : kept) {
        if (isStopTombstoned(session.id, session.startTime)) {
            consoleLog(QStringLiteral("🛑 [Mac] Skipping session '%1' — still tombstoned").arg(session.name));
            holdStopThroughEndOf(session);
            // Counted even if the tombstone was not lengthened: the document still lists a stopped
            // session and must be corrected.
            ++staleInDocument;
            continue;
        }
        const auto existing = mergedAt.constFind(session.id);
        if (existing != mergedAt.cend()) {
            // The newer copy holds: an extension made here while the document could not be
            // reached stays, and goes to the document.
            DorvingSession &ours = merged[*existing];
            // Ours was extended or restarted while the document still held the old copy, so ours
            // stays and is sent. Otherwise the document's copy takes its place.
            if (isNewerCopy(ours, session, now))
                ++localOnly;
            else
                ours = session;
        } else if (wasRecentlyStopped(session.id, now)) {
            consoleLog(
                QStringLiteral("🛑 [Mac] Skipping recently stopped session '%1' from merge").arg(session.name));
        } else {
            appendMerged(session);
        }
    }
    // Read once for the choice. The posted task asks again, since the session may have ended by
    // itself before the task runs.
    const QList<QUuid> running = engineSessionIds();
    for (const QUuid &id : std::as_const(stoppedElsewhere)) {
        if (running.contains(id))
            postToMain([this, id] {
                if (m_hooks.stopSession && engineSessionIds().contains(id))
                    m_hooks.stopSession(id, false);
            });
    }
    // Stopped while this program was closed: the engine's restore must not bring them back.
    forgetMacSessions(stoppedElsewhere);
    const bool stored = isStoredAs(StorageKey::ActiveSessions, merged, m_activeSessions);
    m_activeSessions = merged;
    // Counted as a change all the same, as a load that overlaps this one expects.
    if (stored)
        ++m_activeListChanges;
    else
        storeActiveSessions();
    m_undecodableLists.erase(StorageKey::ActiveSessions);
    if (orphans > 0 || localOnly > 0 || staleInDocument > 0) {
        if (localOnly > 0)
            consoleLog(QStringLiteral("☁️ [Mac] Syncing %1 local session(s) to backend").arg(localOnly));
        postToMain([this] { persistToBackend(); });
    }
    consoleLog(QStringLiteral("☁️ [Mac] Loaded %1 active session(s) from backend, merged to %2 total")
                   .arg(kept.size())
                   .arg(merged.size()));
}

void DataManager::setActiveSessions(const QList<DorvingSession> &list)
{
    // A session listed here is running by the caller's word, so older stops of its id must not
    // filter it out again.
    for (const DorvingSession &session : list) {
        clearStopTombstone(session.id);
        // The schedule's id is also the id of the sessions this Mac ran for it: a stop of one of
        // those stays, and its stop time already lets a later start of that id through.
        if (session.scheduledSessionId && *session.scheduledSessionId != session.id &&
            !m_stoppedSessionStoppedAt.contains(uuidText(*session.scheduledSessionId)))
            clearStopTombstone(*session.scheduledSessionId);
    }
    m_activeSessions = list;
    storeActiveSessions();
    m_undecodableLists.erase(StorageKey::ActiveSessions);
    // Counted now, so the log line names the number that was set and not a later one.
    const qsizetype count = list.size();
    push([count] { return QStringLiteral("☁️ [Mac] Synced %1 active session(s) to backend").arg(count); });
}

void DataManager::stopLocalDorvingForRemoteStop(const QList<QUuid> &ids)
{
    const QList<QUuid> running = engineSessionIds();
    QList<QUuid> toStop;
    for (const QUuid &id : ids) {
        // Ids the engine no longer runs are left to the clean-up below.
        if (running.contains(id))
            toStop.append(id);
    }
    if (!toStop.isEmpty()) {
        consoleLog(QStringLiteral("🛑 [Mac] Stopping local dorving because session was stopped on another device"));
        for (const QUuid &id : std::as_const(toStop)) {
            if (m_hooks.stopSession)
                m_hooks.stopSession(id, false);
        }
    }
    forgetMacSessions(ids);
    // When applyRemoteActiveSessions has already emptied the list, nothing is removed here and no
    // write follows.
    const qsizetype removed = m_activeSessions.removeIf([&](const DorvingSession &s) { return ids.contains(s.id); });
    if (removed == 0)
        return;
    storeActiveSessions();
    push([this] {
        return QStringLiteral("☁️ [Mac] Removed Mac session from backend (kept %1 other sessions)")
            .arg(m_activeSessions.size());
    });
}

// ---- Editing blocked lists and schedules -------------------------------------------------

namespace {

bool sameApp(const DorvedApp &a, const DorvedApp &b)
{
    // Removing matches the id or the bundle identifier, so an entry added on another device under
    // a different id is found too. Adding asks only for the bundle identifier, in duplicateApp
    // below.
    return a.id == b.id || a.bundleIdentifier == b.bundleIdentifier;
}

bool duplicateApp(const DorvedApp &a, const DorvedApp &b)
{
    return a.bundleIdentifier == b.bundleIdentifier;
}

bool sameWebsite(const DorvedWebsite &a, const DorvedWebsite &b)
{
    // The same split as for apps, with the address in place of the bundle identifier.
    return a.id == b.id || a.url == b.url;
}

bool duplicateWebsite(const DorvedWebsite &a, const DorvedWebsite &b)
{
    return a.url == b.url;
}

} // namespace

// Shared by apps and websites, which differ in the two comparisons, the keys and the words of the
// log lines.
template <typename T>
void DataManager::addOrRemove(QList<T> &list, const T &item, bool remove, StorageKey key, const QString &stampKey,
                              bool (*sameEntry)(const T &, const T &), bool (*duplicate)(const T &, const T &),
                              const QString &noun, const QString &label)
{
    if (remove) {
        list.removeIf([&](const T &entry) { return sameEntry(entry, item); });
        consoleLog(QStringLiteral("🗑️ [Mac] Removed ") + noun + QStringLiteral(": ") + label);
    } else {
        if (std::any_of(list.cbegin(), list.cend(), [&](const T &entry) { return duplicate(entry, item); })) {
            QString capitalized = noun;
            // Needs a noun that is not empty.
            capitalized[0] = capitalized[0].toUpper();
            consoleLog(QStringLiteral("⚠️ [Mac] ") + capitalized + QStringLiteral(" already exists: ") + label);
            // A duplicate leaves before the stamp is set: nothing changed, so this list must not
            // count as newer than another device's.
            return;
        }
        list.append(item);
        consoleLog(QStringLiteral("✅ [Mac] Added ") + noun + QStringLiteral(": ") + label);
    }
    // The new stamp is stored with the list and sent with it, and it is what makes this edit win
    // over older copies elsewhere.
    m_userDefaults.setDouble(stampKey, secondsSince1970(m_clock.now()));
    storeList(key, list);
    // The user's edit makes the list theirs again, also when its stored form did not decode:
    // from here its stamp decides against the document's copy.
    m_undecodableLists.erase(key);
    persistToBackend();
}

void DataManager::addOrRemoveApp(const DorvedApp &app, bool remove)
{
    addOrRemove(m_dorvedApps, app, remove, StorageKey::DorvedApps, kAppsModifiedAt, &sameApp, &duplicateApp,
                QStringLiteral("app"), app.name);
}

void DataManager::addOrRemoveWebsite(const DorvedWebsite &website, bool remove)
{
    addOrRemove(m_dorvedWebsites, website, remove, StorageKey::DorvedWebsites, kWebsitesModifiedAt, &sameWebsite,
                &duplicateWebsite, QStringLiteral("website"), website.url);
}

// Adds, replaces or deletes a schedule. Saving is a stamp, a store and a write. Deleting also has
// to end the sessions of the schedule and leave tombstones, so that another device's copy does not
// bring either back.
void DataManager::saveSession(const ScheduledSession &session, bool remove)
{
    if (!remove) {
        ScheduledSession copy = session;
        // The stamp is set here and not taken from the caller, since it decides the merge against
        // other devices' copies.
        copy.lastModifiedAt = m_clock.now();
        const auto stored = std::find_if(m_sessions.begin(), m_sessions.end(),
                                         [&](const ScheduledSession &s) { return s.id == session.id; });
        if (stored == m_sessions.end()) {
            m_sessions.append(copy);
            consoleLog(QStringLiteral("✅ [Mac] Added session: ") + copy.name);
        } else {
            *stored = copy;
            consoleLog(QStringLiteral("📝 [Mac] Updated session: ") + copy.name);
        }
        storeList(StorageKey::Sessions, m_sessions);
        m_undecodableLists.erase(StorageKey::Sessions);
        persistToBackend();
        return;
    }

    // The engine's stop below writes to the cloud too; one write at the end carries it all.
    PushBatch batch(*this);
    // Recorded before the schedule is removed, so a merge after this point already filters it out.
    recordDeleteTombstone(session.id);
    const qsizetype before = m_sessions.size();
    m_sessions.removeIf([&](const ScheduledSession &s) { return s.id == session.id; });
    consoleLog(QStringLiteral("🗑️ [Mac] [SESSIONS-DELTA] Deleted session: ") + session.name +
               QStringLiteral(" [%1 → %2] id=").arg(before).arg(m_sessions.size()) + uuidText(session.id));

    // Copied before the engine is stopped, because the engine's stop may take these entries out of
    // the active list.
    QList<DorvingSession> linked;
    for (const DorvingSession &active : std::as_const(m_activeSessions)) {
        if (active.scheduledSessionId == session.id)
            linked.append(active);
    }
    // Sessions of a deleted schedule must not go on blocking here. Stopped before the
    // tombstones below are recorded, so those are the ones that stay.
    stopEngineSessionsOf(session.id, linkedSessionIds(linked, session.id),
                         QStringLiteral("🛑 [Mac] Stopping dorving because session '") + session.name +
                             QStringLiteral("' was deleted"));

    if (!linked.isEmpty()) {
        const QDateTime now = m_clock.now();
        for (const DorvingSession &active : std::as_const(linked)) {
            // Inserted directly, not through recordStopTombstone, so the run's planned end
            // replaces whatever expiry was held.
            m_stoppedSessionTombstones.insert(uuidText(active.id), sessionEnd(active, now));
            m_stoppedSessionStoppedAt.insert(uuidText(active.id), now);
        }
        persistStopTombstones();
        // The schedule's own id is refused for 48 hours as well, or longer if an expiry held
        // already reaches further.
        recordStopTombstone(session.id, now.addSecs(kUnlistedStopTombstoneSeconds));
        m_activeSessions.removeIf(
            [&](const DorvingSession &s) { return s.scheduledSessionId && *s.scheduledSessionId == session.id; });
        storeActiveSessions();
        consoleLog(
            QStringLiteral("🗑️ [Mac] Removed %1 active session(s) linked to deleted schedule").arg(linked.size()));
    }
    storeList(StorageKey::Sessions, m_sessions);
    m_undecodableLists.erase(StorageKey::Sessions);
    // The batch is still open, so this only marks that a write is due; it goes out when the batch
    // ends with the function.
    persistToBackend();
}

void DataManager::toggleSession(const ScheduledSession &session)
{
    const auto stored = std::find_if(m_sessions.begin(), m_sessions.end(),
                                     [&](const ScheduledSession &s) { return s.id == session.id; });
    // An id that is not stored here is ignored.
    if (stored == m_sessions.end())
        return;
    stored->isEnabled = !stored->isEnabled;
    stored->lastModifiedAt = m_clock.now();
    // Copied, because starting or stopping below runs the engine, and the iterator may not outlast
    // that.
    const ScheduledSession schedule = *stored;
    consoleLog(QStringLiteral("🔄 [Mac] Toggled session ") + session.name + QStringLiteral(": ") +
               (schedule.isEnabled ? QStringLiteral("enabled") : QStringLiteral("disabled")));
    // Stored and sent before the engine acts, so the new state stands when the engine calls back.
    storeList(StorageKey::Sessions, m_sessions);
    m_undecodableLists.erase(StorageKey::Sessions);
    persistToBackend();

    if (schedule.isEnabled) {
        startEnabledSchedule(schedule);
        return;
    }
    stopEngineSessionsOf(schedule.id, linkedSessionIds(m_activeSessions, schedule.id),
                         QStringLiteral("🛑 [Mac] Stopping dorving because session '") + schedule.name +
                             QStringLiteral("' was disabled"));
}

void DataManager::startEnabledSchedule(const ScheduledSession &schedule)
{
    // Only schedules started by time and with apps or websites for the Mac can begin here.
    if (schedule.startTrigger != TriggerType::time || !schedule.hasMacContent())
        return;
    const QDateTime now = m_clock.now();
    const Calendar calendar = Calendar::current(m_clock);
    const DateComponents time = calendar.components(schedule.startTime);
    // The schedule's hour and minute are placed on today's local date; the date inside its start
    // time is not used.
    const std::optional<QDateTime> todaysStart = calendar.moment(calendar.localDate(now), time.hour, time.minute);
    const std::optional<qint64> length = schedule.durationSeconds();
    if (!todaysStart || !length)
        return;
    const double elapsed = secondsBetween(*todaysStart, now);
    // Only a run that has begun, has not ended and is due today goes on. At exactly its length the
    // run is over.
    if (elapsed < 0 || elapsed >= double(*length) || !schedule.occursOn(now, calendar))
        return;
    const double remaining = double(*length) - elapsed;
    // For a two-hour run from 09:00 enabled at 10:30, elapsed is 5400 s and 1800 s remain, so it
    // starts. At 10:59:30 just 30 s remain and it does not.
    if (remaining < 60)
        return;
    consoleLog(QStringLiteral("▶️ [Mac] Starting dorving immediately for enabled session '") + schedule.name +
               QStringLiteral("' (") + LogFormat::minutes(remaining) + QStringLiteral(" min remaining)"));
    MacDorvingSession session;
    // The session takes the schedule's id, by which saveMacSession later finds the schedule again.
    session.id = schedule.id;
    session.startTime = now;
    // Runs from now for what is left, so it ends when the full run would have ended.
    session.duration = remaining;
    session.dorvedApps = schedule.macDorvedApps.value_or(QStringList{});
    session.dorvedWebsites = schedule.macDorvedWebsites.value_or(QStringList{});
    if (m_hooks.startSession)
        m_hooks.startSession(session, schedule.name);
}

void DataManager::stopEngineSessionsOf(const QUuid &scheduleId, const QList<QUuid> &linked, const QString &line)
{
    const QList<QUuid> running = engineSessionIds();
    QList<QUuid> toStop;
    // A session the engine started for the schedule may carry the schedule's own id, so that is
    // tried too. An id in both places is stopped once.
    for (const QUuid &id : linked + QList<QUuid>{scheduleId}) {
        if (running.contains(id) && !toStop.contains(id))
            toStop.append(id);
    }
    // Nothing runs here, so the line is not logged either.
    if (toStop.isEmpty())
        return;
    consoleLog(line);
    for (const QUuid &id : std::as_const(toStop)) {
        if (m_hooks.stopSession)
            m_hooks.stopSession(id, true);
    }
}

// ---- Writing to the cloud document -------------------------------------------------------

void DataManager::persistToBackend(std::function<void()> completion)
{
    // Inside a batch the request is only noted, and its completion waits for the one write at the
    // end.
    if (m_pushBatchDepth > 0) {
        m_pushBatched = true;
        if (completion)
            m_batchedPushCompletions.push_back(std::move(completion));
        return;
    }
    // Skipped runs still answer after the caller has returned.
    auto finish = [this, &completion] {
        if (completion)
            postToMain(std::move(completion));
    };
    // Two conditions close the way: no signed-in user, or a user whose document has not been seen.
    // Each logs, answers through the posted completion and returns.
    const std::optional<AuthUser> user = m_backend.auth().currentUser();
    if (!user) {
        consoleLog(QStringLiteral("☁️ [Mac] Cannot persist: no signed-in user"));
        finish();
        return;
    }
    // A fresh or offline device has not seen this account's document yet: writing its lists
    // now would replace the cloud's with empty or stale ones.
    if (m_cloudUserId != user->uid) {
        consoleLog(
            QStringLiteral("☁️ [Mac] Not syncing yet: the backend document has not been loaded in this run"));
        // Sent once the document has been read (sendSkippedWrite).
        m_skippedWriteUserId = user->uid;
        finish();
        return;
    }

    // The state is copied here, on the main thread, before any network work starts.
    DocumentFields updates;
    // A list whose stored form did not decode is empty in memory only because it is unknown.
    // Leaving the field out keeps the cloud's copy.
    if (!isListUndecodable(StorageKey::DorvedApps)) {
        if (auto apps = encodeDocumentList(m_dorvedApps)) {
            updates.emplace(rawValue(StorageKey::DorvedApps), std::move(*apps));
            // The stamp travels with its list. Without the list it is left out too, or it would
            // date a copy it does not belong to.
            updates.emplace(kAppsModifiedAt, m_userDefaults.doubleForKey(kAppsModifiedAt));
        }
    }
    if (!isListUndecodable(StorageKey::DorvedWebsites)) {
        if (auto websites = encodeDocumentList(m_dorvedWebsites)) {
            updates.emplace(rawValue(StorageKey::DorvedWebsites), std::move(*websites));
            updates.emplace(kWebsitesModifiedAt, m_userDefaults.doubleForKey(kWebsitesModifiedAt));
        }
    }
    // Schedules go apart from the other fields, because the backend merges them in a transaction
    // with what the document holds.
    std::vector<DocumentMap> localSessions;
    if (!isListUndecodable(StorageKey::Sessions)) {
        if (auto list = encodeDocumentList(m_sessions)) {
            for (const DocumentValue &item : *list)
                localSessions.push_back(*item.map());
        }
    }
    if (!isListUndecodable(StorageKey::ActiveSessions)) {
        if (auto active = encodeDocumentList(m_activeSessions))
            updates.emplace(rawValue(StorageKey::ActiveSessions), std::move(*active));
    }
    const QDateTime now = m_clock.now();
    // Expired stops are not sent, and both maps are cut by the same moment so their keys agree.
    const DateMap liveStops = unexpired(m_stoppedSessionTombstones, now);
    updates.emplace(QStringLiteral("stoppedSessionIds"), secondsMap(liveStops));
    updates.emplace(QStringLiteral("stoppedSessionTimes"),
                    secondsMap(restrictedTo(m_stoppedSessionStoppedAt, liveStops)));
    std::map<QString, double> deletedScheduleIds;
    const DateMap liveDeletes = unexpired(m_deletedScheduleTombstones, now);
    for (auto it = liveDeletes.cbegin(); it != liveDeletes.cend(); ++it)
        deletedScheduleIds.emplace(it.key(), secondsSince1970(it.value()));

    // Noted for the log before the write starts.
    const size_t localCount = localSessions.size();
    ++m_lifetime->pendingBackendWork;
    // The document is created by the transaction's merge-set when it is missing, so there is
    // no separate read that another device's first write could overtake.
    m_backend.mergeSessionsAtomically(
        user->uid, localSessions, deletedScheduleIds, updates,
        [this, life = std::weak_ptr<Lifetime>(m_lifetime), localCount, uid = user->uid,
         completion = std::move(completion)](qint64 mergedCount, const std::optional<BackendError> &error) mutable {
            // Logged before the lifetime check, so the outcome is told even if the store is gone.
            if (error)
                consoleLog(QStringLiteral("⚠️ [Mac] Failed to sync to backend: ") + error->description());
            else
                consoleLog(QStringLiteral("☁️ [Mac] Merged Sessions transactionally (final count=%1, local=%2)")
                               .arg(mergedCount)
                               .arg(localCount));
            const auto alive = life.lock();
            if (!alive)
                return;
            --alive->pendingBackendWork;
            // Only errors of the connection, an aborted transaction or an unknown outcome are
            // tried again. Another error is logged and neither repeated nor marked.
            const auto *cause = error ? &error->underlying() : nullptr;
            // The merge may run again even after a commit that did take effect.
            if (cause && *cause &&
                ((*cause)->code == DocumentError::Code::Unavailable || (*cause)->code == DocumentError::Code::Aborted ||
                 (*cause)->code == DocumentError::Code::OutcomeUnknown)) {
                retryFailedWrite();
                // The account is remembered in the preferences, so after a restart
                // sendSkippedWrite knows that a write is still owed.
                m_userDefaults.setValue(kUnsentWriteUser, uid);
                m_userDefaults.synchronize();
            } else if (!error) {
                // A write carries the whole state, so one success covers the failed ones before
                // it: the waiting retry is let go, the delay starts over and the stored mark is
                // removed.
                m_writeRetry.reset();
                m_writeRetryDelay = kFirstWriteRetryDelay;
                if (m_userDefaults.contains(kUnsentWriteUser)) {
                    m_userDefaults.remove(kUnsentWriteUser);
                    m_userDefaults.synchronize();
                }
            }
            // Runs after a failure too, so a caller that waits is not left hanging.
            if (completion)
                completion();
        });
}

void DataManager::retryFailedWrite()
{
    // One retry waits at a time. It sends the state of its own moment, so a second would add
    // nothing.
    if (hasWriteRetryPending())
        return;
    const std::chrono::milliseconds delay = m_writeRetryDelay;
    // The current wait is used for this retry and the doubled one kept for the next: after a
    // success the waits are 1, 2 and 4 times the first delay, up to the upper limit.
    m_writeRetryDelay = std::min(m_writeRetryDelay * 2, kLastWriteRetryDelay);
    m_writeRetry = m_mainLoop.postAfter(delay, [this] {
        consoleLog(QStringLiteral("☁️ [Mac] Sending the failed sync again"));
        persistToBackend();
    });
}

void DataManager::push(std::function<QString()> line)
{
    // The text is made when the completion runs, so a count read from the store is that moment's.
    // The completion is dropped once the store is gone, so a line may capture this.
    persistToBackend([line = std::move(line)] {
        if (line)
            consoleLog(line());
    });
}

// ---- Realtime updates --------------------------------------------------------------------

void DataManager::startRealtimeListener()
{
    const std::optional<AuthUser> user = m_backend.auth().currentUser();
    if (!user) {
        consoleLog(QStringLiteral("☁️ [Mac REALTIME] Cannot start listener: no signed-in user"));
        return;
    }
    // One listener at a time; a second would handle each snapshot twice.
    if (m_backend.hasUserDocumentListener()) {
        consoleLog(QStringLiteral("☁️ [Mac REALTIME] Already listening, skipping"));
        return;
    }
    // A snapshot is handled only while its listener's number is still current. A restart or a
    // sign-out raises the number and so drops those already queued.
    const quint64 generation = ++m_listenerGeneration;
    const QString userId = user->uid;
    // Taken as its own reference, so the callback on the database's thread need not read a member
    // of the store.
    MainLoop &loop = m_mainLoop;
    // Called on the database's thread: the snapshot only changes hands there, and the main loop
    // handles one snapshot at a time.
    m_backend.startListening(userId, [this, &loop, life = std::weak_ptr<Lifetime>(m_lifetime), generation,
                                      userId](const DocumentFields &fields) {
        if (life.expired())
            return;
        loop.post([this, life, generation, userId, fields] {
            // Checked again on the main loop, since the store or the listener may have gone while
            // the task was queued.
            if (!life.lock() || generation != m_listenerGeneration)
                return;
            const std::optional<AuthUser> current = m_backend.auth().currentUser();
            // The snapshot must belong to the account that is signed in now.
            if (!current || current->uid != userId)
                return;
            // The whole document has been seen, so this account's lists may be written to it.
            m_cloudUserId = userId;
            // Merged before anything held back is sent, so the write holds the newest of both
            // sides.
            handleRealtimeUpdate(fields);
            sendSkippedWrite(userId);
            // The load of this run failed: a change whose write failed before a restart is known
            // only here, and no write of this run may carry it yet.
            if (std::exchange(m_sendStateAtNextSnapshot, false))
                persistToBackend();
        });
    });
}

void DataManager::restartRealtimeListener()
{
    if (!m_backend.auth().currentUser())
        return;
    consoleLog(QStringLiteral("☁️ [Mac REALTIME] Restarting listener (app became active)"));
    // Stopped first, because startRealtimeListener does nothing while a listener exists. The new
    // one gets a higher number.
    m_backend.stopListening();
    startRealtimeListener();
}

// Applies one snapshot in a fixed order: tombstones, schedules, active sessions, blocked lists,
// then the block page's look. Earlier parts decide what later ones may keep.
void DataManager::handleRealtimeUpdate(const DocumentFields &data)
{
    consoleLog(QStringLiteral("☁️ [Mac REALTIME] Processing real-time update..."));
    // Cloud writes started while the snapshot is handled (the reconciliation's, and the engine's
    // when it stops a session) go out once, with the state after the whole snapshot.
    PushBatch batch(*this);
    mergeRemoteStopTombstones(data);
    mergeRemoteDeleteTombstones(member(data, QStringLiteral("deletedScheduleIds")));
    // Schedules before active sessions: a session started on another device in the same write
    // as its new schedule is then known here and enforced at once.
    applyRemoteSessions(data, RemoteSource::realtime);
    // A snapshot without the field leaves the active sessions as they are.
    if (const DocumentValue *active = member(data, rawValue(StorageKey::ActiveSessions)))
        reconcileActiveSessions(decodeDocumentList<DorvingSession>(active).value_or(QList<DorvingSession>{}));
    applyRemoteList(data, StorageKey::DorvedApps, m_dorvedApps, kAppsModifiedAt,
                    QStringLiteral("☁️ [Mac REALTIME] Updated dorved apps: %1"),
                    QStringLiteral("☁️ [Mac REALTIME] Kept %1 local dorved apps; backend copy is stale"));
    applyRemoteList(data, StorageKey::DorvedWebsites, m_dorvedWebsites, kWebsitesModifiedAt,
                    QStringLiteral("☁️ [Mac REALTIME] Updated dorved websites: %1"),
                    QStringLiteral("☁️ [Mac REALTIME] Kept %1 local dorved websites; backend copy is stale"));
    if (m_customization)
        m_customization->applyRemote(data);
}

// Tells whether an entry of the document may be taken over. It must not be over and its schedule
// must exist here, except for sessions started by a limit. An entry without a start time cannot be
// judged as over.
bool DataManager::isUsableRemoteSession(const DorvingSession &session, const QSet<QUuid> &scheduleIds,
                                        const QDateTime &now) const
{
    // A session of 1800 s started at 10:00 is over at exactly 10:30.
    if (session.startTime && secondsBetween(*session.startTime, now) >= session.duration)
        return false;
    if (session.triggerType == TriggerType::limit)
        return true;
    return !session.scheduledSessionId || scheduleIds.contains(*session.scheduledSessionId);
}

// The stricter test for sessions made here and not yet synced: it also refuses those whose
// schedule is disabled, and logs the reason.
bool DataManager::isActiveSessionValid(const DorvingSession &session, const QSet<QUuid> &scheduleIds,
                                       const QDateTime &now) const
{
    if (session.startTime && secondsBetween(*session.startTime, now) >= session.duration) {
        consoleLog(QStringLiteral("🔍 [Mac VALIDATE] Session '") + session.name + QStringLiteral("' has expired"));
        return false;
    }
    // Limit sessions and those without a schedule have no schedule to check.
    if (session.triggerType == TriggerType::limit || !session.scheduledSessionId)
        return true;
    if (!scheduleIds.contains(*session.scheduledSessionId)) {
        consoleLog(QStringLiteral("🔍 [Mac VALIDATE] Session '") + session.name +
                   QStringLiteral("' parent schedule was deleted"));
        return false;
    }
    const auto schedule = std::find_if(m_sessions.cbegin(), m_sessions.cend(),
                                       [&](const ScheduledSession &s) { return s.id == *session.scheduledSessionId; });
    if (schedule != m_sessions.cend() && !schedule->isEnabled) {
        consoleLog(QStringLiteral("🔍 [Mac VALIDATE] Session '") + session.name +
                   QStringLiteral("' parent schedule is disabled"));
        return false;
    }
    return true;
}

// Brings the active list in line with a snapshot in four steps: take the newer copy of sessions
// known on both sides, judge the ones the document lacks, stop those ended elsewhere, and start
// those begun elsewhere. It runs inside the caller's batch, so the writes asked for on the way
// leave as one with the final state.
void DataManager::reconcileActiveSessions(const QList<DorvingSession> &remote)
{
    const QDateTime now = m_clock.now();
    QSet<QUuid> scheduleIds;
    for (const ScheduledSession &schedule : std::as_const(m_sessions))
        scheduleIds.insert(schedule.id);

    // Entries that are over or without their schedule are treated as if the document did not hold
    // them.
    QList<DorvingSession> usable;
    QSet<QUuid> remoteIds;
    for (const DorvingSession &session : remote) {
        if (!isUsableRemoteSession(session, scheduleIds, now))
            continue;
        usable.append(session);
        remoteIds.insert(session.id);
    }
    // Noted before anything is removed, so a session stopped below is not mistaken for one that
    // was started elsewhere.
    QSet<QUuid> localIds;
    for (const DorvingSession &session : std::as_const(m_activeSessions))
        localIds.insert(session.id);

    // Entries known on both sides keep the newer copy: an extension made on one device reaches
    // the other, and an older copy of the document does not undo it here.
    bool extended = false;
    bool needsPush = false;
    for (DorvingSession &local : m_activeSessions) {
        const auto theirs =
            std::find_if(usable.cbegin(), usable.cend(), [&](const DorvingSession &s) { return s.id == local.id; });
        if (theirs == usable.cend())
            continue;
        // If neither copy is newer, nothing changes and nothing is sent; otherwise two devices
        // would keep answering each other.
        if (isNewerCopy(*theirs, local, now)) {
            consoleLog(QStringLiteral("⏱️ [Mac REALTIME] Session '%1' now ends at %2 (changed on another device)")
                           .arg(theirs->name, sessionEnd(*theirs, now).toString(Qt::ISODate)));
            local = *theirs;
            extended = true;
        } else if (isNewerCopy(local, *theirs, now)) {
            needsPush = true;
        }
    }
    // Each missing id is judged once, even if the local list holds it twice.
    QList<DorvingSession> missing;
    for (const DorvingSession &session : std::as_const(m_activeSessions)) {
        if (!remoteIds.contains(session.id) &&
            std::none_of(missing.cbegin(), missing.cend(), [&](const DorvingSession &m) { return m.id == session.id; }))
            missing.append(session);
    }
    QList<DorvingSession> toStop;
    QSet<QUuid> dropped;
    for (const DorvingSession &session : std::as_const(missing)) {
        // The document once held this session or was meant to, so its absence needs an
        // explanation: a stop, its end, or an overtaken write.
        if (session.syncedToBackend) {
            if (isStopTombstoned(session.id, session.startTime)) {
                // The call stands before the ||, so the stop is lengthened even when a write is
                // already due.
                needsPush = holdStopThroughEndOf(session) || needsPush;
                toStop.append(session);
            } else if (!isUsableRemoteSession(session, scheduleIds, now)) {
                // Its time is up or its schedule is gone, so the document's copy was left out
                // above: writing it back would only bring the next snapshot here again.
                consoleLog(QStringLiteral("🗑️ [Mac REALTIME] Synced session '") + session.name +
                           QStringLiteral("' is no longer valid - removing"));
                dropped.insert(session.id);
                needsPush = true;
            } else {
                consoleLog(QStringLiteral("⚠️ [Mac REALTIME] Session '") + session.name +
                           QStringLiteral("' missing from backend but no stop tombstone — keeping local (suspected "
                                          "race)"));
                needsPush = true;
            }
        } else if (isActiveSessionValid(session, scheduleIds, now)) {
            consoleLog(QStringLiteral("⏳ [Mac REALTIME] Session '") + session.name +
                       QStringLiteral("' not synced yet - keeping local state"));
        } else {
            consoleLog(QStringLiteral("🗑️ [Mac REALTIME] Unsynced session '") + session.name +
                       QStringLiteral("' is no longer valid - removing"));
            toStop.append(session);
        }
    }
    // Ended sessions are taken out without an engine stop or a tombstone, unlike those in toStop.
    m_activeSessions.removeIf([&](const DorvingSession &s) { return dropped.contains(s.id); });
    if (needsPush)
        persistToBackend();

    if (!toStop.isEmpty()) {
        consoleLog(QStringLiteral("🛑 [Mac REALTIME] Sessions stopped on another device: %1").arg(toStop.size()));
        for (const DorvingSession &session : std::as_const(toStop)) {
            if (std::any_of(m_activeSessions.cbegin(), m_activeSessions.cend(),
                            [&](const DorvingSession &s) { return s.id == session.id; }))
                consoleLog(QStringLiteral("🛑 [Mac REALTIME] Stopping session '") + session.name +
                           QStringLiteral("' (stopped on another device)"));
            // The mark keeps applyRemoteActiveSessions from adding the session again from a
            // document that is a little behind.
            m_recentlyStoppedSessions.insert(uuidText(session.id), now);
            const QDateTime end = sessionEnd(session, now);
            // Set only when it differs from the session's id, so the same stop is not recorded
            // twice.
            const std::optional<QUuid> scheduleId =
                session.scheduledSessionId && *session.scheduledSessionId != session.id ? session.scheduledSessionId
                                                                                        : std::nullopt;
            // Keeps the schedule catch-up from starting it again here before it would have ended.
            postToMain([this, id = session.id, scheduleId, end] {
                if (!m_hooks.recordManualStop)
                    return;
                m_hooks.recordManualStop(id, end);
                if (scheduleId)
                    m_hooks.recordManualStop(*scheduleId, end);
            });
            // Asked for each session, as an earlier stop in this loop may have changed what the
            // engine runs.
            if (engineSessionIds().contains(session.id)) {
                consoleLog(QStringLiteral("🛑 [Mac REALTIME] Stopping local Mac session ") + uuidText(session.id));
                if (m_hooks.stopSession)
                    m_hooks.stopSession(session.id, false);
            }
        }
        // Removed after the loop, since the engine's stop may already have taken some entries out.
        m_activeSessions.removeIf([&](const DorvingSession &s) {
            return std::any_of(toStop.cbegin(), toStop.cend(), [&](const DorvingSession &t) { return t.id == s.id; });
        });
    }

    QSet<QUuid> added;
    for (const QUuid &id : std::as_const(remoteIds)) {
        if (!localIds.contains(id))
            added.insert(id);
    }
    const bool anyAdded = !added.isEmpty();
    if (anyAdded) {
        consoleLog(QStringLiteral("▶️ [Mac REALTIME] Sessions started on another device: %1").arg(added.size()));
        for (const DorvingSession &session : std::as_const(usable)) {
            // A list that holds an id twice adds its first entry.
            if (!added.remove(session.id))
                continue;
            if (isStopTombstoned(session.id, session.startTime)) {
                consoleLog(QStringLiteral("🛑 [Mac REALTIME] Skipping session '") + session.name +
                           QStringLiteral("' — still tombstoned"));
                // The document lacks this stop (a write would have left the session out): it may
                // have failed before a restart here, so it is sent again.
                holdStopThroughEndOf(session);
                persistToBackend();
                continue;
            }
            // Appended before the engine starts it. saveMacSession then finds the id in the list
            // and does not write the session back to the cloud.
            m_activeSessions.append(session);
            const std::optional<MacDorvingSession> mac = macContentOf(session, now);
            if (!mac) {
                consoleLog(QStringLiteral("▶️ [Mac REALTIME] Session '") + session.name +
                           QStringLiteral("' is iOS-only (displaying in UI)"));
                continue;
            }
            consoleLog(QStringLiteral("▶️ [Mac REALTIME] Session '") + session.name +
                       QStringLiteral("' has Mac content - starting local dorving"));
            if (!engineSessionIds().contains(session.id) && m_hooks.startSession)
                m_hooks.startSession(*mac, session.name);
        }
    }
    // A write that is merely due changes nothing here, so it needs no store and no notice.
    if (toStop.isEmpty() && !anyAdded && dropped.isEmpty() && !extended)
        return;
    storeActiveSessions();
    m_undecodableLists.erase(StorageKey::ActiveSessions);
    consoleLog(QStringLiteral("☁️ [Mac REALTIME] Active sessions updated: %1").arg(m_activeSessions.size()));
    // Posted once, after the list is stored, so observers read the finished state.
    m_notifications.post(sessionStateDidChange);
}

std::optional<MacDorvingSession> DataManager::macContentOf(const DorvingSession &session, const QDateTime &now) const
{
    // The blocked apps and websites come from the schedule, not from the session. It is found by
    // the session's own id, as for runs started on a Mac, or by its schedule id.
    const auto definition = std::find_if(m_sessions.cbegin(), m_sessions.cend(), [&](const ScheduledSession &s) {
        return s.id == session.id || s.id == session.scheduledSessionId;
    });
    if (definition == m_sessions.cend() || !definition->hasMacContent())
        return std::nullopt;
    MacDorvingSession mac;
    mac.id = session.id;
    // Without a start time the run is counted from now for its full duration.
    mac.startTime = session.startTime.value_or(now);
    mac.duration = session.duration;
    mac.dorvedApps = definition->macDorvedApps.value_or(QStringList{});
    mac.dorvedWebsites = definition->macDorvedWebsites.value_or(QStringList{});
    return mac;
}

// Starts active sessions that should block on this Mac but do not yet. It skips those running,
// those persisted, those over and those stopped, so calling it again starts nothing twice.
void DataManager::enforceActiveSessionsWithMacContent()
{
    // Without an engine nothing happens; setSessionEngineHooks asks again once there is one.
    if (!m_hooks.startSession)
        return;
    const QDateTime now = m_clock.now();
    const QList<QUuid> running = engineSessionIds();
    // Sessions persisted here are the engine's restore's to bring back.
    QSet<QUuid> persisted;
    for (const MacDorvingSession &session : loadMacSessions())
        persisted.insert(session.id);
    // A copy is walked, because starting a session may change the active list.
    const QList<DorvingSession> active = m_activeSessions;
    for (const DorvingSession &session : active) {
        if (running.contains(session.id) || persisted.contains(session.id))
            continue;
        if (session.startTime && secondsBetween(*session.startTime, now) >= session.duration)
            continue;
        if (isStopTombstoned(session.id, session.startTime))
            continue;
        const std::optional<MacDorvingSession> mac = macContentOf(session, now);
        if (!mac)
            continue;
        consoleLog(QStringLiteral("▶️ [Mac] Session '") + session.name +
                   QStringLiteral("' has Mac content and is not dorved here yet - starting local dorving"));
        m_hooks.startSession(*mac, session.name);
    }
}

// ---- Mac sessions and the active list ----------------------------------------------------

void DataManager::saveMacSession(const MacDorvingSession &session, const QString &name)
{
    QList<MacDorvingSession> list = loadMacSessions();
    // An entry with the same id is replaced, so a restarted or extended session is stored once.
    list.removeIf([&](const MacDorvingSession &s) { return s.id == session.id; });
    list.append(session);
    storeMacSessions(list);
    // The list now holds whatever the older single entry held, since loadMacSessions read it in
    // when there was no list.
    m_userDefaults.remove(rawValue(StorageKey::MacDorvingSession));
    consoleLog(QStringLiteral("💾 [Mac] Saved dorving session locally: %1 (%2 persisted)")
                   .arg(uuidText(session.id))
                   .arg(list.size()));

    // This is the case for sessions taken over from another device: they are stored for a restart,
    // but the document already has them.
    if (std::any_of(m_activeSessions.cbegin(), m_activeSessions.cend(),
                    [&](const DorvingSession &s) { return s.id == session.id; })) {
        consoleLog(QStringLiteral(
            "ℹ️ [Mac] Session already exists in activeSessions, skipping sync to prevent feedback loop"));
        return;
    }

    const auto schedule = std::find_if(m_sessions.cbegin(), m_sessions.cend(),
                                       [&](const ScheduledSession &s) { return s.id == session.id; });
    DorvingSession record;
    record.id = session.id;
    record.name = name;
    record.startTime = session.startTime;
    record.duration = session.duration;
    record.isActive = true;
    record.triggerType = TriggerType::manual;
    if (schedule != m_sessions.cend()) {
        // Only time and limit are carried over; other triggers are recorded as manual.
        if (schedule->startTrigger == TriggerType::time || schedule->startTrigger == TriggerType::limit)
            record.triggerType = *schedule->startTrigger;
        record.scheduledSessionId = schedule->id;
        record.appTokensBase64 = schedule->appTokensBase64;
        record.webTokensBase64 = schedule->webTokensBase64;
        record.categoryTokensBase64 = schedule->categoryTokensBase64;
    }
    // Set before the write has succeeded. From here a snapshot that lacks this session removes it
    // only with a stop tombstone or when it is no longer valid.
    record.syncedToBackend = true;

    // A schedule's runs share its id: the stop of an earlier run stays, since its stop time
    // already lets this later start through, and a copy of that run cannot come back.
    if (const auto stoppedAt = m_stoppedSessionStoppedAt.constFind(uuidText(session.id));
        stoppedAt == m_stoppedSessionStoppedAt.cend() || session.startTime <= *stoppedAt)
        clearStopTombstone(session.id);
    // Entries are replaced by id only: a session on another device may carry the same name.
    m_activeSessions.removeIf([&](const DorvingSession &s) {
        // An entry under the schedule's id goes as well, so the new run does not stand beside an
        // older one.
        return s.id == record.id || (record.scheduledSessionId && s.id == *record.scheduledSessionId);
    });
    m_activeSessions.append(record);
    storeActiveSessions();
    push([] { return QStringLiteral("☁️ [Mac] Synced active session to backend"); });
}

QList<MacDorvingSession> DataManager::loadMacSessions() const
{
    // The list wins as soon as it decodes, even an empty one, so the older single entry cannot
    // bring back a session that was removed.
    if (auto list = loadStored<QList<MacDorvingSession>>(StorageKey::MacDorvingSessions))
        return *list;
    const std::optional<MacDorvingSession> legacy = loadStoredMacSession();
    if (!legacy)
        return {};
    consoleLog(QStringLiteral("📂 [Mac] Migrating legacy single dorving session: %1").arg(uuidText(legacy->id)));
    // Only read here; the next store of the list completes the move and drops the old key.
    return {*legacy};
}

void DataManager::clearMacSession()
{
    // The ids are gathered before the keys are removed, as they are needed below to clean the
    // active list.
    QSet<QUuid> ids;
    for (const MacDorvingSession &session : loadMacSessions())
        ids.insert(session.id);
    m_userDefaults.remove(rawValue(StorageKey::MacDorvingSession));
    m_userDefaults.remove(rawValue(StorageKey::MacDorvingSessions));
    m_userDefaults.synchronize();
    consoleLog(QStringLiteral("🗑️ [Mac] Cleared dorving session locally"));

    const qsizetype removed = m_activeSessions.removeIf([&](const DorvingSession &s) { return ids.contains(s.id); });
    // None of them was in the active list, so the cloud has nothing to learn.
    if (removed == 0)
        return;
    storeActiveSessions();
    push([this] {
        return QStringLiteral("☁️ [Mac] Removed Mac session from backend (kept %1 other sessions)")
            .arg(m_activeSessions.size());
    });
}

// Ends the given sessions for good: out of the persisted list, marked as recently stopped,
// tombstoned, out of the active list and sent.
void DataManager::removeMacSessions(const QList<QUuid> &ids)
{
    if (ids.isEmpty())
        return;
    QList<MacDorvingSession> remaining = loadMacSessions();
    remaining.removeIf([&](const MacDorvingSession &s) { return ids.contains(s.id); });
    storeMacSessions(remaining);
    m_userDefaults.remove(rawValue(StorageKey::MacDorvingSession));
    m_userDefaults.synchronize();
    consoleLog(QStringLiteral("🗑️ [Mac] Cleared %1 dorving session(s) locally (%2 still persisted)")
                   .arg(ids.size())
                   .arg(remaining.size()));

    const QDateTime now = m_clock.now();
    for (const QUuid &id : ids) {
        m_recentlyStoppedSessions.insert(uuidText(id), now);
        const auto entry = std::find_if(m_activeSessions.cbegin(), m_activeSessions.cend(),
                                        [&](const DorvingSession &s) { return s.id == id; });
        // A listed session is refused until its planned end. One that is not listed has no known
        // end, so 48 hours are used.
        const QDateTime end =
            entry != m_activeSessions.cend() ? sessionEnd(*entry, now) : now.addSecs(kUnlistedStopTombstoneSeconds);
        recordStopTombstone(id, end);
    }
    // Comes after the loop above, which still needs the entries to find their ends.
    const qsizetype removed = m_activeSessions.removeIf([&](const DorvingSession &s) { return ids.contains(s.id); });
    if (removed == 0) {
        // The new tombstones still have to reach the cloud document.
        push();
        return;
    }
    storeActiveSessions();
    // The number removed is fixed now, while the number left is read when the line is made.
    push([this, removed] {
        return QStringLiteral("☁️ [Mac] Removed %1 Mac session(s) from backend (kept %2 other sessions)")
            .arg(removed)
            .arg(m_activeSessions.size());
    });
}

void DataManager::updateSessionDuration(const QUuid &sessionId, double duration)
{
    const auto entry = std::find_if(m_activeSessions.begin(), m_activeSessions.end(),
                                    [&](const DorvingSession &s) { return s.id == sessionId; });
    if (entry == m_activeSessions.end()) {
        consoleLog(QStringLiteral("⚠️ [Mac] Session %1 not found in activeSessions for duration update")
                       .arg(uuidText(sessionId)));
        return;
    }
    // Changed in place. Storing it moves the change counter, so a load already under way cannot
    // put the old duration back.
    entry->duration = duration;
    storeActiveSessions();
    push([] { return QStringLiteral("☁️ [Mac] Synced extended session duration to backend"); });
}

// Stops a session that runs on another device. Nothing is sent to that device directly: the
// tombstone and the shortened list reach it through the document.
void DataManager::stopPhoneSession(const DorvingSession &session)
{
    consoleLog(QStringLiteral("🛑 [Mac] Stopping iOS session '%1' remotely").arg(session.name));
    const QDateTime now = m_clock.now();
    m_recentlyStoppedSessions.insert(uuidText(session.id), now);
    const QDateTime end = sessionEnd(session, now);
    // A schedule with its own id needs a separate stop, or its copy under that id would come back.
    const std::optional<QUuid> scheduleId = session.scheduledSessionId && *session.scheduledSessionId != session.id
                                                ? session.scheduledSessionId
                                                : std::nullopt;
    // Posted, and the hook is tested when the task runs, since it may be set or replaced in
    // between.
    postToMain([this, id = session.id, scheduleId, end] {
        if (!m_hooks.recordManualStop)
            return;
        m_hooks.recordManualStop(id, end);
        if (scheduleId)
            m_hooks.recordManualStop(*scheduleId, end);
    });
    // Noted before recordStopTombstone, which writes this map to the preferences along with the
    // others.
    m_stoppedHere.insert(uuidText(session.id), now);
    recordStopTombstone(session.id, end);
    if (scheduleId)
        recordStopTombstone(*scheduleId, end);

    const qsizetype removed = m_activeSessions.removeIf([&](const DorvingSession &s) { return s.id == session.id; });
    // The tombstones stay recorded even so, but no write and no notice follow from here.
    if (removed == 0) {
        consoleLog(QStringLiteral("⚠️ [Mac] Session '%1' not found in activeSessions").arg(session.name));
        return;
    }
    storeActiveSessions();
    push([name = session.name] {
        return QStringLiteral("☁️ [Mac] Removed iOS session '%1' from backend - iOS will sync and stop").arg(name);
    });
    // Posted after the list is stored, so observers no longer see the session.
    m_notifications.post(sessionStateDidChange);
}

// ---- Sign-out ----------------------------------------------------------------------------

void DataManager::clearSignedOutAccountData()
{
    // The listener goes first, then both numbers are raised, so no snapshot or load of this
    // account can fill the lists again after they are cleared.
    m_backend.stopListening();
    // Snapshots already handed to the main loop belong to the signed-out account.
    ++m_listenerGeneration;
    // Loads still under way belong to the signed-out account.
    ++m_loadGeneration;
    // Closes the way for writes until the next account's document has been seen; otherwise the
    // emptied lists could replace that account's.
    m_cloudUserId.reset();
    m_skippedWriteUserId.reset();

    m_dorvedApps.clear();
    m_dorvedWebsites.clear();
    m_sessions.clear();
    m_activeSessions.clear();
    m_recentlyStoppedSessions.clear();
    m_stoppedSessionTombstones.clear();
    m_stoppedSessionStoppedAt.clear();
    m_stoppedHere.clear();
    m_deletedScheduleTombstones.clear();
    // The stored lists are removed below, so none is left that could fail to decode.
    m_undecodableLists.clear();
    for (StorageKey key : {StorageKey::DorvedApps, StorageKey::DorvedWebsites, StorageKey::Sessions,
                           StorageKey::ActiveSessions, StorageKey::StoppedSessionTombstones,
                           StorageKey::StoppedSessionStoppedAt, StorageKey::DeletedScheduleTombstones})
        m_userDefaults.remove(rawValue(key));
    // The stamps must go with the lists. A stamp left behind would make the next account's
    // document look older than an empty list.
    m_userDefaults.remove(kAppsModifiedAt);
    m_userDefaults.remove(kWebsitesModifiedAt);
    m_userDefaults.remove(kStoppedHereAt);
    m_userDefaults.remove(kUnsentWriteUser);
    m_userDefaults.synchronize();
    consoleLog(QStringLiteral("🧹 [Mac] Cleared the signed-out account's synced data"));
    // Sent last, when memory and preferences are both empty of the synced lists.
    m_notifications.post(sessionStateDidChange);
}
