#include "Core/Managers/Support/EngineTestSupport.h"
#include "Core/Managers/Support/StoreTestSupport.h"
#include "Core/Managers/Triggers/MacScheduleManager.h"
#include "Core/Managers/Triggers/MacUsageLimitManager.h"
#include "Core/Managers/Triggers/ScheduleTriggerHooks.h"
#include "Platform/Cloud/FirestoreDocumentDatabase.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Support/FirestoreEmulatorSupport.h"

#include "Core/Managers/Sessions/SessionEngineServices.h"

#include <QSet>
#include <random>
#include <sstream>

// Randomized runs of "this Mac" and "the phone" on one document: a seeded sequence of what users
// and devices do, with the invariants checked after every step and once everything has settled.
// A failing seed is printed with the shortest prefix of its steps that still fails. More seeds:
//   DORV_SYNC_RUN_SEEDS=10000 DORV_SYNC_RUN_STEPS=300 DORV_SYNC_RUN_FIRST_SEED=1
//     build-tests/tests/dorv_managers_tests --gtest_filter='SyncRandomRun*'
// (DORV_SYNC_RUN_OFFLINE=0 leaves offline steps out, DORV_SYNC_RUN_LOG=1 prints the failing run's log.)

using namespace StoreTest;
using namespace enginetest;

namespace {

// Writes per step: a user's change and each device's answer to it, with a retry or two; and
// as many again for each session that started or ended within the step (time that passes
// across several schedule windows starts and ends several).
constexpr int kMaxWritesPerStep = 8;
constexpr int kMaxWritesPerSessionChange = 2;

// The document database as one device reaches it: offline, its reads and writes fail with
// Unavailable (answered on a thread of its own, as the engines answer); every commit is counted.
class DeviceLink final : public DocumentDatabase {
public:
    explicit DeviceLink(DocumentDatabase &inner) : m_inner(inner), m_answers(QStringLiteral("offline answers")) {}
    ~DeviceLink() override { m_answers.drain(); }

    std::atomic<bool> offline = false;
    std::atomic<int> commits = 0;

    void getDocument(const QString &path, GetCompletion completion) override
    {
        if (offline) {
            m_answers.async([completion = std::move(completion)] { completion(std::nullopt, unavailable()); });
            return;
        }
        m_inner.getDocument(path, std::move(completion));
    }

    void setData(const QString &path, const DocumentFields &fields, SetOption option, Completion completion) override
    {
        if (offline) {
            m_answers.async([completion = std::move(completion)] { completion(unavailable()); });
            return;
        }
        m_inner.setData(path, fields, option, [this, completion = std::move(completion)](const auto &error) {
            if (!error)
                ++commits;
            completion(error);
        });
    }

    void runTransaction(TransactionBody body, TransactionCompletion completion) override
    {
        if (offline) {
            m_answers.async([completion = std::move(completion)] { completion(DocumentValue(), unavailable()); });
            return;
        }
        m_inner.runTransaction(std::move(body),
                               [this, completion = std::move(completion)](const DocumentValue &result, const auto &error) {
                                   if (!error)
                                       ++commits;
                                   completion(result, error);
                               });
    }

    std::unique_ptr<ListenerRegistration> addSnapshotListener(const QString &path, SnapshotListener listener) override
    {
        return m_inner.addSnapshotListener(path, std::move(listener));
    }

    void drain() { m_answers.drain(); }

private:
    static DocumentError unavailable()
    {
        return DocumentError{DocumentError::Code::Unavailable, QStringLiteral("The device is offline.")};
    }

    DocumentDatabase &m_inner;
    ThreadSerialQueue m_answers;
};

template <typename Database> struct RunEngine;

template <> struct RunEngine<SqliteDocumentDatabase> {
    static bool available() { return true; }
    static SqliteDocumentDatabase::Options connection(const TestFolder &folder, const QString &, QString &file)
    {
        file = folder.file(QStringLiteral("cloud.sqlite"));
        SqliteDocumentDatabase::Options options;
        // Between steps the run has the watchers check at once (waitForWatcherPolls); on their
        // own they check often enough to deliver within a step now and then.
        options.pollInterval = std::chrono::milliseconds(10);
        options.durable = false; // the file is thrown away with the run
        return options;
    }
    static std::unique_ptr<SqliteDocumentDatabase> open(const QString &file, const SqliteDocumentDatabase::Options &o)
    {
        return std::make_unique<SqliteDocumentDatabase>(file, o);
    }
};

template <> struct RunEngine<FirestoreDocumentDatabase> {
    static bool available() { return FirestoreEmulator::host().has_value(); }
    static FirestoreDocumentDatabase::Options connection(const TestFolder &, const QString &project, QString &)
    {
        return FirestoreEmulator::ownerOptions(FirestoreEmulator::host().value_or("127.0.0.1:1"), project);
    }
    static std::unique_ptr<FirestoreDocumentDatabase> open(const QString &, const FirestoreDocumentDatabase::Options &o)
    {
        return std::make_unique<FirestoreDocumentDatabase>(o);
    }
};

// A session run by its id and start.
QString key(const QUuid &id, const std::optional<QDateTime> &start)
{
    return idText(id) + QLatin1Char('@') + (start ? QString::number(start->toMSecsSinceEpoch()) : QStringLiteral("-"));
}

// One device: its preferences and sign-in live across restarts; its store (and on this Mac the
// session engine on simulated blockers and the schedule trigger) is built anew at each restart.
template <typename Database> class SyncDevice {
public:
    template <typename Options>
    SyncDevice(bool isMac, const QString &file, const Options &options, SimulatedClock &clock, SimulatedMainLoop &loop)
        : isMac(isMac), db(RunEngine<Database>::open(file, options)), link(*db),
          m_clock(clock), m_loop(loop)
    {
        auth.setCurrentUser(AuthUser{kUserId, std::nullopt, std::nullopt});
    }

    ~SyncDevice() { shutDown(); }

    // A restart is a new process: a new connection to the backend as well.
    void boot()
    {
        backend = std::make_unique<FirebaseBackendService>(auth, link, m_loop, m_clock);
        store = std::make_unique<DataManager>(prefs, *backend, m_clock, m_loop, notifications);
        if (isMac) {
            adapter = std::make_unique<DataManagerSessionStore>(*store);
            MacDorvingManager::Services s;
            s.clock = &m_clock;
            s.mainLoop = &m_loop;
            s.store = adapter.get();
            s.appDorver = std::make_unique<SimulatedAppBlocker>(apps);
            s.makeWebsiteDorver = [firewall = firewall] { return std::make_shared<SimulatedWebsiteBlocker>(firewall); };
            s.websiteRulesQueue = &rules;
            s.notifications = &notifications;
            engine = std::make_unique<MacDorvingManager>(std::move(s));
            store->setSessionEngineHooks(sessionEngineHooks(*engine));
            trigger = std::make_unique<MacScheduleManager>(m_clock, m_loop, prefs, notifications,
                                                           ScheduleTriggerHooks::forStoreAndEngine(*store, *engine));
            engine->setManualStopRecorder(
                [t = trigger.get()](const QUuid &id, const QDateTime &until) { t->recordManualStop(id, until); });
            MacUsageLimitManager::Services u;
            u.clock = &m_clock;
            u.mainLoop = &m_loop;
            u.standardPreferences = &prefs;
            u.browserQueue = &browserQueue;
            u.environment.useSessionStore(*store);
            u.environment.useEngine(*engine);
            u.environment.frontmostBundleIdentifier = [this] { return frontmost; };
            u.environment.ownBundleIdentifier = QStringLiteral("com.jqv.dorv");
            u.environment.isAutomationGranted = [](const QString &) { return false; };
            u.environment.requestAutomationIfNeeded = [](const QStringList &) {};
            u.environment.runScript = [](const QString &, std::chrono::milliseconds) {
                return std::optional<QByteArray>();
            };
            usageLimit = std::make_unique<MacUsageLimitManager>(std::move(u));
            usageLimit->startMonitoring();
            runningKeys.clear();
            QObject::connect(engine.get(), &MacDorvingManager::currentSessionsChanged, [this] {
                QSet<QString> keys;
                for (const MacDorvingSession &s : engine->currentSessions())
                    keys.insert(key(s.id, s.startTime));
                sessionChanges += int((keys - runningKeys).size() + (runningKeys - keys).size());
                runningKeys = keys;
            });
        }
        store->start();
    }

    void shutDown()
    {
        if (!store)
            return;
        drain();
        usageLimit.reset();
        trigger.reset();
        engine.reset();
        // The app blocker lives in the program's process and ends with it; the firewall's rules stay.
        *apps = AppBlockerState{};
        adapter.reset();
        drain();
        store.reset();
        drain();
        backend.reset();
        drain();
    }

    // Runs what this device has to do now: main-loop work, website rule work, answers.
    int drain()
    {
        int total = 0;
        for (int round = 0; round < 200; ++round) {
            if (store && store->pendingBackendWork() > 0)
                m_loop.waitUntil([&] { return store->pendingBackendWork() == 0; }, std::chrono::seconds(10));
            db->waitForIdle();
            link.drain();
            const int ran = m_loop.runPending() + rules.runAll();
            total += ran;
            if (ran == 0 && (!store || store->pendingBackendWork() == 0))
                return total;
        }
        ADD_FAILURE() << "the device did not settle";
        return total;
    }

    const bool isMac;
    MemoryPreferences prefs;
    NotificationCenter notifications;
    SimulatedAuthClient auth;
    std::unique_ptr<Database> db;
    DeviceLink link;
    std::unique_ptr<FirebaseBackendService> backend;
    std::unique_ptr<DataManager> store;

    ManualSerialQueue rules;
    std::shared_ptr<SimulatedFirewall> firewall = std::make_shared<SimulatedFirewall>();
    std::shared_ptr<AppBlockerState> apps = std::make_shared<AppBlockerState>();
    std::unique_ptr<DataManagerSessionStore> adapter;
    std::unique_ptr<MacDorvingManager> engine;
    std::unique_ptr<MacScheduleManager> trigger;
    // The daily usage limit counts the time the frontmost app (set by the run) is in use.
    ManualSerialQueue browserQueue;
    std::optional<QString> frontmost;
    std::unique_ptr<MacUsageLimitManager> usageLimit;
    // Starts and ends of the engine's sessions, also those that start and end within one step.
    int sessionChanges = 0;
    QSet<QString> runningKeys;

private:
    SimulatedClock &m_clock;
    SimulatedMainLoop &m_loop;
};

// The schedule fields a user edits, as the last edit left them.
struct ScheduleFacts {
    QString name;
    double duration = 0;
    bool enabled = true;
    QDateTime editedAt;
    friend bool operator==(const ScheduleFacts &, const ScheduleFacts &) = default;
};

ScheduleFacts factsOf(const ScheduledSession &s)
{
    return ScheduleFacts{s.name, double(s.durationValue), s.isEnabled, {}};
}

const QStringList kApps{QStringLiteral("com.example.game"), QStringLiteral("com.example.chat"),
                        QStringLiteral("com.example.video")};
const QStringList kSites{QStringLiteral("example.com"), QStringLiteral("video.example"),
                         QStringLiteral("news.example"), QStringLiteral("social.example")};

// One randomized run: the step list comes from the seed; `limit` runs only its first steps.
template <typename Database> class SyncRun {
public:
    // `usageLimits`: schedules with a daily usage limit among those created, and time spent in
    // apps on this Mac (left out when replaying seeds found before they were drawn).
    SyncRun(quint64 seed, int steps, bool offline, bool usageLimits = true)
        : m_seed(seed), m_steps(steps), m_offline(offline), m_usageLimits(usageLimits)
    {
    }

    // The failure of the first `limit` steps (all when negative), or none.
    std::optional<std::string> run(int limit = -1)
    {
        TestFolder folder;
        const QString project = FirestoreEmulator::uniqueProjectId(QStringLiteral("fuzzsync"));
        QString file;
        const auto options = RunEngine<Database>::connection(folder, project, file);
        SimulatedClock clock(startOfTest());
        SimulatedMainLoop loop(&clock);
        ConsoleSilence quiet;
        // The program's own lines, kept only when a failing run is to print them.
        std::optional<ConsoleRecorder> console;
        if (qEnvironmentVariableIsSet("DORV_SYNC_RUN_LOG"))
            console.emplace();
        SyncDevice<Database> mac(true, file, options, clock, loop);
        SyncDevice<Database> phone(false, file, options, clock, loop);
        m_clock = &clock;
        m_loop = &loop;
        m_mac = &mac;
        m_phone = &phone;
        m_schedules.clear();
        m_stopped.clear();
        m_settled = false;
        m_failure.reset();
        m_log.clear();

        mac.boot();
        phone.boot();
        quiesce("start");
        std::mt19937_64 random(m_seed);
        const int count = limit < 0 ? m_steps : std::min(limit, m_steps);
        for (int step = 0; step < count && !m_failure; ++step) {
            const int before = mac.link.commits + phone.link.commits;
            const int engineChangesBefore = mac.sessionChanges;
            const QSet<QString> sessionsBefore = sessionKeys();
            act(random, step);
            if (m_failure)
                break;
            quiesce("step");
            checkAfterStep();
            const int writes = mac.link.commits + phone.link.commits - before;
            const QSet<QString> sessionsAfter = sessionKeys();
            const qsizetype changes =
                std::max<qsizetype>((sessionsAfter - sessionsBefore).size() + (sessionsBefore - sessionsAfter).size(),
                                    mac.sessionChanges - engineChangesBefore);
            if (writes > kMaxWritesPerStep + kMaxWritesPerSessionChange * changes)
                fail(QStringLiteral("%1 document writes in one step (%2 sessions started or ended)")
                         .arg(writes)
                         .arg(changes));
            // Time moves on between user actions, so two edits are never at the same instant.
            clock.advanceMs(1000 + qint64(random() % 4000));
        }
        if (!m_failure) {
            mac.link.offline = false;
            phone.link.offline = false;
            settleEverything();
        }
        mac.shutDown();
        phone.shutDown();
        if (m_failure && console)
            m_log << console->lines();
        m_mac = nullptr;
        m_phone = nullptr;
        return m_failure;
    }

    std::string log() const { return m_log.join(QLatin1Char('\n')).toStdString(); }

private:
    using Device = SyncDevice<Database>;

    void fail(const QString &what)
    {
        if (!m_failure)
            m_failure = what.toStdString();
    }

    void note(const QString &line) { m_log.append(QStringLiteral("%1: %2").arg(m_log.size()).arg(line)); }

    Device &pick(std::mt19937_64 &random) { return random() % 2 ? *m_mac : *m_phone; }
    QString nameOf(const Device &device) const { return device.isMac ? QStringLiteral("mac") : QStringLiteral("phone"); }

    // Runs both devices until a round writes nothing and each listener has seen the last commit.
    bool quiesce(const char *when)
    {
        for (int round = 0; round < 30; ++round) {
            const int before = m_mac->link.commits + m_phone->link.commits;
            m_mac->drain();
            m_phone->drain();
            if constexpr (std::is_same_v<Database, SqliteDocumentDatabase>) {
                m_mac->db->waitForWatcherPolls(2);
                m_phone->db->waitForWatcherPolls(2);
            } else {
                waitForListeners();
            }
            const int ran = m_mac->drain() + m_phone->drain();
            if (ran == 0 && m_mac->link.commits + m_phone->link.commits == before)
                return true;
        }
        fail(QStringLiteral("the devices kept writing (%1)").arg(QLatin1String(when)));
        return false;
    }

    // On the emulator a commit reaches the other listener after a moment: wait until each
    // device's store holds what the document holds, or a short while.
    void waitForListeners()
    {
        m_loop->waitUntil(
            [&] {
                const auto fields = DocumentSync::data(*m_mac->db, DocumentDatabase::userDocumentPath(kUserId));
                if (!fields)
                    return true;
                const auto it = fields->find(QStringLiteral("Sessions"));
                if (it == fields->end())
                    return true;
                const QSet<QUuid> stored = idsOf(decodedList<ScheduledSession>(it->second));
                return (m_mac->link.offline || idsOf(m_mac->store->sessions()) == stored)
                       && (m_phone->link.offline || idsOf(m_phone->store->sessions()) == stored);
            },
            std::chrono::milliseconds(1500));
    }

    static QSet<QUuid> idsOf(const QList<ScheduledSession> &list)
    {
        QSet<QUuid> ids;
        for (const auto &s : list)
            ids.insert(s.id);
        return ids;
    }

    std::optional<ScheduledSession> someSchedule(std::mt19937_64 &random, Device &device)
    {
        const QList<ScheduledSession> list = device.store->sessions();
        if (list.isEmpty())
            return std::nullopt;
        return list[qsizetype(random() % quint64(list.size()))];
    }

    void recordEdit(const ScheduledSession &s, Device &device)
    {
        auto it = m_schedules.find(s.id);
        ScheduleFacts facts = factsOf(s);
        facts.editedAt = m_clock->now();
        if (it == m_schedules.end() || !it->has_value() || it->value().editedAt <= facts.editedAt) {
            if (it != m_schedules.end() && !it->has_value())
                return; // deleted stays deleted
            m_schedules[s.id] = facts;
        }
        Q_UNUSED(device);
    }

    void act(std::mt19937_64 &random, int step)
    {
        Device &device = pick(random);
        DataManager &store = *device.store;
        const QString who = nameOf(device);
        const QDateTime now = m_clock->now();
        switch (random() % 16) {
        case 0:
        case 1: { // create a schedule, with Mac content or for the phone alone
            ScheduledSession s = random() % 3 ? macSchedule(QStringLiteral("S%1").arg(step))
                                              : schedule(QStringLiteral("P%1").arg(step));
            if (!s.macDorvedApps) {
                s.macDorvedWebsites.reset();
                s.appTokensBase64 = QStringLiteral("dG9rZW4=");
                s.durationValue = 10;
            } else {
                s.macDorvedWebsites = QStringList{kSites[qsizetype(random() % kSites.size())]};
                if (m_usageLimits && random() % 4 == 0) {
                    s.startTrigger = TriggerType::limit;
                    s.usageLimitMinutes = qint64(1 + random() % 20);
                }
            }
            s.startTime = now.addSecs(qint64(random() % 7200));
            note(QStringLiteral("%1 creates %2").arg(who, s.name));
            store.saveSession(s, false);
            recordEdit(*std::find_if(store.sessions().cbegin(), store.sessions().cend(),
                                     [&](const auto &x) { return x.id == s.id; }),
                       device);
            break;
        }
        case 2: { // edit a schedule's name and duration
            auto s = someSchedule(random, device);
            if (!s)
                break;
            s->name = s->name.section(QLatin1Char('~'), 0, 0) + QStringLiteral("~%1").arg(step);
            s->durationValue = double(5 + random() % 60);
            note(QStringLiteral("%1 edits %2").arg(who, s->name));
            store.saveSession(*s, false);
            recordEdit(*std::find_if(store.sessions().cbegin(), store.sessions().cend(),
                                     [&](const auto &x) { return x.id == s->id; }),
                       device);
            break;
        }
        case 3: { // enable or disable
            auto s = someSchedule(random, device);
            if (!s)
                break;
            note(QStringLiteral("%1 toggles %2").arg(who, s->name));
            // Disabling stops the schedule's sessions here; enabling stops nothing.
            if (device.isMac && s->isEnabled)
                stopsOfSchedule(s->id);
            store.toggleSession(*s);
            if (const auto it = std::find_if(store.sessions().cbegin(), store.sessions().cend(),
                                             [&](const auto &x) { return x.id == s->id; });
                it != store.sessions().cend())
                recordEdit(*it, device);
            break;
        }
        case 4: { // delete
            auto s = someSchedule(random, device);
            if (!s)
                break;
            note(QStringLiteral("%1 deletes %2").arg(who, s->name));
            if (device.isMac)
                stopsOfSchedule(s->id);
            store.saveSession(*s, true);
            m_schedules[s->id] = std::nullopt;
            break;
        }
        case 5: { // add or remove an app
            const QString bundle = kApps[qsizetype(random() % kApps.size())];
            const bool remove = random() % 2;
            DorvedApp entry = app(bundle);
            for (const auto &a : store.dorvedApps())
                if (a.bundleIdentifier == bundle)
                    entry = a;
            note(QStringLiteral("%1 %2 app %3").arg(who, remove ? QStringLiteral("removes") : QStringLiteral("adds"), bundle));
            store.addOrRemoveApp(entry, remove);
            break;
        }
        case 6: { // add or remove a website
            const QString url = kSites[qsizetype(random() % kSites.size())];
            const bool remove = random() % 2;
            DorvedWebsite entry = website(url);
            for (const auto &w : store.dorvedWebsites())
                if (w.url == url)
                    entry = w;
            note(QStringLiteral("%1 %2 website %3").arg(who, remove ? QStringLiteral("removes") : QStringLiteral("adds"), url));
            store.addOrRemoveWebsite(entry, remove);
            break;
        }
        case 7: { // start a session by hand
            if (device.isMac) {
                note(QStringLiteral("mac starts a quick session"));
                device.engine->startQuickSession(double(60 * (5 + random() % 40)));
            } else {
                auto s = someSchedule(random, device);
                if (!s)
                    break;
                note(QStringLiteral("phone starts %1").arg(s->name));
                QList<DorvingSession> list = store.activeSessions();
                list.append(active(s->name, QUuid::createUuid(), now, double(60 * (5 + random() % 40)), s->id));
                store.setActiveSessions(list);
            }
            break;
        }
        case 8: { // start a session by its schedule, or on this Mac by a usage limit
            if (!device.isMac && m_usageLimits) {
                // The phone was drawn: this Mac's user works in an app for a while instead.
                m_mac->frontmost = kApps[qsizetype(random() % kApps.size())];
                const qint64 minutes = 1 + qint64(random() % 15);
                note(QStringLiteral("%1 is used on this Mac for %2 minutes").arg(*m_mac->frontmost).arg(minutes));
                m_loop->advance(std::chrono::minutes(minutes));
                m_mac->frontmost.reset();
                break;
            }
            if (!device.isMac)
                break;
            auto s = someSchedule(random, device);
            if (!s)
                break;
            note(QStringLiteral("mac's schedule starts %1").arg(s->name));
            device.trigger->triggerSession(*s);
            break;
        }
        case 9:
        case 10: { // stop a session by hand
            if (device.isMac && !device.engine->currentSessions().isEmpty()) {
                const auto sessions = runningByName(*device.engine);
                const MacDorvingSession s = sessions[qsizetype(random() % quint64(sessions.size()))];
                note(QStringLiteral("mac stops %1").arg(idText(s.id)));
                m_stopped.insert(key(s.id, s.startTime), Stop{true, s.id, s.startTime});
                device.engine->stopSession(s.id, true);
            } else if (const auto list = liveSessions(store); !list.isEmpty()) {
                // The screens offer a stop only for sessions whose end lies ahead here.
                const DorvingSession s = list[qsizetype(random() % quint64(list.size()))];
                if (device.isMac && device.engine->currentSessions().contains(s.id))
                    break;
                note(QStringLiteral("%1 stops %2").arg(who, s.name));
                m_stopped.insert(key(s.id, s.startTime), Stop{device.isMac, s.id, s.startTime});
                store.stopPhoneSession(s);
            }
            break;
        }
        case 11: { // extend a running session here, one the screens list (its end lies ahead)
            if (!device.isMac || device.engine->activeSessions().isEmpty())
                break;
            const QUuid id = device.engine->activeSessions().first().id;
            note(QStringLiteral("mac extends %1").arg(idText(id)));
            device.engine->extendSession(id, 600);
            break;
        }
        case 12: { // offline or back
            if (!m_offline)
                break;
            device.link.offline = !device.link.offline;
            note(QStringLiteral("%1 goes %2").arg(who, device.link.offline ? QStringLiteral("offline")
                                                                          : QStringLiteral("online")));
            break;
        }
        case 13: { // restart
            note(QStringLiteral("%1 restarts").arg(who));
            device.shutDown();
            device.boot();
            // The launch: the engine's restore waits for the store's first load in short polls.
            m_loop->advance(std::chrono::seconds(5));
            if (device.isMac)
                device.trigger->checkForActiveSchedules();
            break;
        }
        default: { // time passes, across schedule windows and now and then a day boundary
            const qint64 minutes = random() % 8 == 0 ? 60 * 24 - 30 + qint64(random() % 60) : 1 + qint64(random() % 45);
            note(QStringLiteral("%1 minutes pass").arg(minutes));
            m_loop->advance(std::chrono::minutes(minutes));
            if (m_mac->trigger)
                m_mac->trigger->checkForActiveSchedules();
            break;
        }
        }
    }

    // The engine's sessions in the order of their names (unique while they run), so a seed picks
    // the same one at every run whatever the random ids.
    static QList<MacDorvingSession> runningByName(const MacDorvingManager &engine)
    {
        QList<MacDorvingSession> sessions = engine.currentSessions().values();
        const auto names = engine.sessionNames();
        std::sort(sessions.begin(), sessions.end(),
                  [&](const auto &a, const auto &b) { return names.value(a.id) < names.value(b.id); });
        return sessions;
    }

    // A schedule disabled or deleted on this Mac stops the sessions the engine runs for it.
    void stopsOfSchedule(const QUuid &scheduleId)
    {
        QSet<QUuid> linked{scheduleId};
        for (const DorvingSession &s : m_mac->store->activeSessions())
            if (s.scheduledSessionId == scheduleId)
                linked.insert(s.id);
        if (m_mac->engine)
            for (const MacDorvingSession &s : m_mac->engine->currentSessions())
                if (linked.contains(s.id))
                    m_stopped.insert(key(s.id, s.startTime), Stop{true, s.id, s.startTime});
    }

    // The live sessions of both active lists and of the engine, by id and start.
    QSet<QString> sessionKeys() const
    {
        QSet<QString> keys;
        for (const Device *device : {m_mac, m_phone})
            for (const DorvingSession &s : device->store->activeSessions())
                if (isLive(s))
                    keys.insert(key(s.id, s.startTime));
        for (const MacDorvingSession &s : m_mac->engine->currentSessions())
            keys.insert(key(s.id, s.startTime));
        return keys;
    }

    bool isLive(const DorvingSession &s) const
    {
        return !s.startTime || s.startTime->addMSecs(qint64(s.duration * 1000)) > m_clock->now();
    }

    QList<DorvingSession> liveSessions(const DataManager &store) const
    {
        QList<DorvingSession> list = store.activeSessions();
        list.removeIf([&](const DorvingSession &s) { return !isLive(s); });
        return list;
    }

    void checkAfterStep()
    {
        if (m_failure)
            return;
        // A stop has reached the document once the document holds its tombstone, unexpired;
        // once everything has settled, every stop has reached both devices.
        const DocumentStops inDocument = documentStops();
        for (Stop &stop : m_stopped) {
            const auto stoppedAt = inDocument.stoppedAt.constFind(idText(stop.id));
            if (m_settled
                || (inDocument.live.contains(idText(stop.id))
                    && (!stop.start || (stoppedAt != inDocument.stoppedAt.cend() && *stoppedAt >= *stop.start))))
                stop.reached = true;
        }
        // Nothing resurrected: on the device that stopped it, and on the other once the stop
        // has reached the document.
        const auto stoppedFor = [&](const Device &device, const QString &k) {
            const auto stop = m_stopped.constFind(k);
            return stop != m_stopped.cend() && (stop->reached || stop->byMac == device.isMac);
        };
        for (Device *device : {m_mac, m_phone}) {
            for (const DorvingSession &s : device->store->activeSessions())
                if (isLive(s) && stoppedFor(*device, key(s.id, s.startTime)))
                    fail(QStringLiteral("%1 runs the stopped session %2 (%3)").arg(nameOf(*device), s.name, idText(s.id)));
        }
        // The engine ends a session on the main loop's timers, which the time between steps does
        // not move: one whose end has passed is over, as on the active lists, whatever it still holds.
        for (const MacDorvingSession &s : m_mac->engine->currentSessions()) {
            const QDateTime end = s.startTime.addMSecs(qint64(s.duration * 1000));
            if (end > m_clock->now() && stoppedFor(*m_mac, key(s.id, s.startTime)))
                fail(QStringLiteral("this Mac's engine runs the stopped session %1 (ends %2)")
                         .arg(idText(s.id), end.toString(Qt::ISODate)));
        }

        // Enforcement matches the store: the blockers hold the union of the running Mac sessions.
        QSet<QString> apps;
        QSet<QString> sites;
        QSet<QUuid> stored;
        for (const MacDorvingSession &s : m_mac->store->loadMacSessions()) {
            stored.insert(s.id);
            for (const QString &a : s.dorvedApps)
                if (!a.startsWith(QStringLiteral("dorved.")))
                    apps.insert(a);
            for (const QString &w : s.dorvedWebsites)
                sites.insert(w);
        }
        QSet<QUuid> running;
        for (const QUuid &id : m_mac->engine->currentSessions().keys())
            running.insert(id);
        if (running != stored)
            fail(QStringLiteral("the engine runs %1 sessions, the store holds %2").arg(running.size()).arg(stored.size()));
        const QStringList blockedList = m_mac->apps->blocked;
        const QSet<QString> blocked = m_mac->apps->active ? QSet<QString>(blockedList.cbegin(), blockedList.cend())
                                                          : QSet<QString>();
        if (blocked != apps)
            fail(QStringLiteral("blocked apps %1, sessions' apps %2")
                     .arg(QStringList(blocked.values()).join(','), QStringList(apps.values()).join(',')));
        const QStringList appliedList = m_mac->firewall->appliedDomains();
        const QSet<QString> applied = m_mac->firewall->hasRules()
                                          ? QSet<QString>(appliedList.cbegin(), appliedList.cend())
                                          : QSet<QString>();
        if (applied != sites)
            fail(QStringLiteral("blocked websites %1, sessions' websites %2")
                     .arg(QStringList(applied.values()).join(','), QStringList(sites.values()).join(',')));
    }

    struct DocumentStops {
        QSet<QString> live;
        QHash<QString, QDateTime> stoppedAt;
    };

    // The stop tombstones the document holds unexpired, with their stop times.
    DocumentStops documentStops() const
    {
        DocumentStops out;
        const auto fields = DocumentSync::data(*m_mac->db, DocumentDatabase::userDocumentPath(kUserId));
        if (!fields)
            return out;
        const auto dates = [&](const char *name, const auto &take) {
            const auto it = fields->find(QLatin1String(name));
            if (it == fields->end() || !it->second.map())
                return;
            for (const auto &[id, value] : *it->second.map())
                if (const auto seconds = value.toDouble())
                    take(id, QDateTime::fromMSecsSinceEpoch(qint64(*seconds * 1000), Qt::UTC));
        };
        dates("stoppedSessionIds", [&](const QString &id, const QDateTime &expiry) {
            if (expiry > m_clock->now())
                out.live.insert(id);
        });
        dates("stoppedSessionTimes", [&](const QString &id, const QDateTime &at) { out.stoppedAt.insert(id, at); });
        return out;
    }

    // Both back online: once the longest wait before a failed write is sent again has passed,
    // everything has reached both devices, and nothing moves any more.
    void settleEverything()
    {
        quiesce("settling");
        m_loop->advance(DataManager::kLastWriteRetryDelay + std::chrono::minutes(1));
        quiesce("settling");
        const int before = m_mac->link.commits + m_phone->link.commits;
        quiesce("settled");
        if (m_mac->link.commits + m_phone->link.commits != before)
            fail(QStringLiteral("writes went on once settled"));
        m_settled = true;
        checkAfterStep();
        if (m_failure)
            return;

        // Convergence: equal schedules, active lists and tombstones.
        auto schedules = [](Device &d) {
            QMap<QUuid, ScheduleFacts> out;
            for (const ScheduledSession &s : d.store->sessions())
                out.insert(s.id, factsOf(s));
            return out;
        };
        auto activeKeys = [&](Device &d) {
            QStringList out;
            for (const DorvingSession &s : d.store->activeSessions())
                if (isLive(s))
                    out.append(key(s.id, s.startTime));
            out.sort();
            return out;
        };
        const auto macSchedules = schedules(*m_mac);
        const auto phoneSchedules = schedules(*m_phone);
        if (macSchedules.keys() != phoneSchedules.keys())
            fail(QStringLiteral("the devices hold different schedules (%1 here, %2 on the phone)")
                     .arg(macSchedules.size())
                     .arg(phoneSchedules.size()));
        else if (macSchedules != phoneSchedules)
            fail(QStringLiteral("the devices hold different versions of a schedule"));
        if (activeKeys(*m_mac) != activeKeys(*m_phone))
            fail(QStringLiteral("the devices hold different active lists: %1 | %2")
                     .arg(activeKeys(*m_mac).join(','), activeKeys(*m_phone).join(',')));
        // An expired tombstone counts as absent: a device drops it only when it next prunes its maps.
        const auto live = [&](const DataManager::DateMap &map) {
            QStringList keys;
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                if (it.value() > m_clock->now())
                    keys.append(it.key());
            return keys;
        };
        if (live(m_mac->store->deletedScheduleTombstones()) != live(m_phone->store->deletedScheduleTombstones()))
            fail(QStringLiteral("the devices hold different delete tombstones"));
        if (live(m_mac->store->stoppedSessionTombstones()) != live(m_phone->store->stoppedSessionTombstones()))
            fail(QStringLiteral("the devices hold different stop tombstones (now %1): %2 | %3")
                     .arg(m_clock->now().toString(Qt::ISODate), describe(m_mac->store->stoppedSessionTombstones()),
                          describe(m_phone->store->stoppedSessionTombstones())));

        // Nothing lost: every schedule created and not deleted is there with its last edit.
        for (auto it = m_schedules.cbegin(); it != m_schedules.cend(); ++it) {
            const bool held = macSchedules.contains(it.key());
            if (!it->has_value()) {
                if (held)
                    fail(QStringLiteral("a deleted schedule came back"));
                continue;
            }
            if (!held) {
                fail(QStringLiteral("the schedule %1 was lost").arg(it->value().name));
                continue;
            }
            ScheduleFacts expected = it->value();
            expected.editedAt = {};
            if (macSchedules.value(it.key()) != expected)
                fail(QStringLiteral("the last edit of %1 did not win (%2 held)")
                         .arg(expected.name, macSchedules.value(it.key()).name));
        }
    }

    static QString describe(const DataManager::DateMap &map)
    {
        QStringList out;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out.append(it.key().left(8) + QLatin1Char('@') + it.value().toString(Qt::ISODate));
        return out.join(QLatin1Char(','));
    }

    quint64 m_seed;
    int m_steps;
    bool m_offline;
    bool m_usageLimits;
    SimulatedClock *m_clock = nullptr;
    SimulatedMainLoop *m_loop = nullptr;
    Device *m_mac = nullptr;
    Device *m_phone = nullptr;
    // Every schedule created, with its last edit; none once deleted.
    QMap<QUuid, std::optional<ScheduleFacts>> m_schedules;
    // Sessions stopped by a user, by id and start.
    struct Stop {
        bool byMac = false;
        QUuid id;
        std::optional<QDateTime> start;
        bool reached = false;
    };
    QHash<QString, Stop> m_stopped;
    bool m_settled = false;
    std::optional<std::string> m_failure;
    QStringList m_log;
};

int environmentNumber(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// Runs the seeds; a failing one is shrunk to its shortest failing prefix and reported.
template <typename Database> void runSeedRange(int first, int seeds, int steps, bool offline)
{
    for (int seed = first; seed < first + seeds; ++seed) {
        SyncRun<Database> run(quint64(seed), steps, offline);
        const auto failure = run.run();
        if (!failure)
            continue;
        int shortest = steps;
        std::string why = *failure;
        std::string log = run.log();
        // The failing prefix shrinks by halves, then one step at a time.
        for (int cut = steps / 2; cut >= 1; cut /= 2) {
            while (shortest - cut >= 0) {
                SyncRun<Database> shorter(quint64(seed), steps, offline);
                const auto again = shorter.run(shortest - cut);
                if (!again)
                    break;
                shortest -= cut;
                why = *again;
                log = shorter.log();
            }
        }
        ADD_FAILURE() << "seed " << seed << " fails within its first " << shortest << " steps: " << why << "\nsteps:\n"
                      << log << "\n(rerun with DORV_SYNC_RUN_FIRST_SEED=" << seed
                      << " DORV_SYNC_RUN_SEEDS=1 DORV_SYNC_RUN_STEPS=" << shortest
                      << " DORV_SYNC_RUN_OFFLINE=" << int(offline) << ")";
        return;
    }
}

// The seeds, steps and offline steps the environment asks for, or the defaults.
template <typename Database> void runSeeds(int defaultFirst, int defaultSeeds, int defaultSteps)
{
    const bool offline = !qEnvironmentVariableIsSet("DORV_SYNC_RUN_OFFLINE")
                         || qEnvironmentVariableIntValue("DORV_SYNC_RUN_OFFLINE") != 0;
    runSeedRange<Database>(environmentNumber("DORV_SYNC_RUN_FIRST_SEED", defaultFirst),
                           environmentNumber("DORV_SYNC_RUN_SEEDS", defaultSeeds),
                           environmentNumber("DORV_SYNC_RUN_STEPS", defaultSteps), offline);
}

// The fixed run: 32 seeds of 300 steps, offline steps among them, in parts that the entries of
// the randomized runs share out and run side by side. Sized to about four minutes of a sanitized
// run on two cores; the larger runs take the environment's seeds (see the top of this file).
constexpr int kSeeds = 32;
constexpr int kSeedsPerPart = 4;
constexpr int kStepsPerSeed = 300;

class SyncRandomRunPart : public ::testing::TestWithParam<int> {};

} // namespace

// The first part, or the run the environment asks for (see the top of this file).
TEST(SyncRandomRun, TwoDevicesOnTheDatabaseFileKeepTheInvariants)
{
    runSeeds<SqliteDocumentDatabase>(1, kSeedsPerPart, kStepsPerSeed);
}

TEST_P(SyncRandomRunPart, TwoDevicesOnTheDatabaseFileKeepTheInvariants)
{
    if (qEnvironmentVariableIsSet("DORV_SYNC_RUN_SEEDS"))
        GTEST_SKIP() << "the run asked for is the first part's";
    runSeedRange<SqliteDocumentDatabase>(GetParam(), kSeedsPerPart, kStepsPerSeed, true);
}

INSTANTIATE_TEST_SUITE_P(SyncRandomRun, SyncRandomRunPart,
                         ::testing::Range(1 + kSeedsPerPart, 1 + kSeeds, kSeedsPerPart));

// The shortest failing prefixes of seeds that found a fault, each run as it failed.
TEST(SyncRandomRun, FormerFailuresKeepTheInvariants)
{
    struct Case {
        quint64 seed;
        int steps;
        bool offline;
        const char *fault;
    };
    const Case cases[] = {
        {3, 40, false, "an extension made on this Mac never reached the phone's active list"},
        {3, 57, true, "the phone's new start of a schedule undid its stop of this Mac's session of it"},
        {16, 245, false, "enabling a schedule was taken for a stop of its running session"},
    };
    for (const Case &c : cases) {
        SyncRun<SqliteDocumentDatabase> run(c.seed, c.steps, c.offline, false);
        const auto failure = run.run();
        EXPECT_FALSE(failure) << c.fault << " (seed " << c.seed << "): " << failure.value_or("") << "\n" << run.log();
    }
}

// Later ones, each a test of its own so that the shards share them out.
struct FormerFailure {
    quint64 seed;
    int steps;
    bool offline;
    const char *fault;
    bool usageLimits = false;
};

class SyncRandomRunFormerFailure : public ::testing::TestWithParam<FormerFailure> {};

TEST_P(SyncRandomRunFormerFailure, KeepsTheInvariants)
{
    const FormerFailure &c = GetParam();
    SyncRun<SqliteDocumentDatabase> run(c.seed, c.steps, c.offline, c.usageLimits);
    const auto failure = run.run();
    EXPECT_FALSE(failure) << c.fault << " (seed " << c.seed << "): " << failure.value_or("") << "\n" << run.log();
}

INSTANTIATE_TEST_SUITE_P(
    SyncRandomRun, SyncRandomRunFormerFailure,
    ::testing::Values(
        FormerFailure{102, 129, true,
                      "a stop made offline expired at the session's first end while this Mac ran it extended, and "
                      "a restart forgot its failed write"},
        FormerFailure{2058, 253, false, "a restarted program was taken to keep the ended process's apps blocked"},
        FormerFailure{16, 298, true, "a restart forgot a delete whose write had failed offline"},
        FormerFailure{270, 282, false,
                      "a session stopped on the phone after its end was taken to run on while this Mac's engine, "
                      "whose timers the run's time between steps does not move, still held it"},
        FormerFailure{586, 300, false,
                      "a stop tombstone that had expired on both devices, pruned on this Mac only, was taken for a "
                      "difference"},
        FormerFailure{5203, 210, false,
                      "the run extended a session past its end, which the screens no longer offer, after the phone "
                      "had stopped it"},
        FormerFailure{5171, 60, true,
                      "a stop made on the phone offline expired at the end it knew there, and this Mac's extension "
                      "of the run, made offline too, brought the session back on both devices"},
        FormerFailure{579, 300, true,
                      "a delete made offline was never sent after a restart once back online, since the failed "
                      "write's retry ended with the program"},
        FormerFailure{9796, 59, true,
                      "a relaunch whose restored sessions blocked no websites left an ended session's website rules "
                      "in force"},
        FormerFailure{4190, 24, true,
                      "a copy of a schedule's run stopped on this Mac replaced the schedule's later, shorter run, "
                      "since it ended later",
                      true},
        FormerFailure{4911, 45, true,
                      "a later run of a schedule cleared the stop of its earlier run, which came back after a "
                      "restart",
                      true},
        FormerFailure{524, 203, true,
                      "the stop of a schedule's shorter, later run shortened the stop of its earlier run", true}),
    [](const ::testing::TestParamInfo<FormerFailure> &info) {
        return "Seed" + std::to_string(info.param.seed) + (info.param.offline ? "Offline" : "") +
               (info.param.usageLimits ? "WithUsageLimits" : "");
    });

TEST(SyncRandomRun, TwoDevicesOnTheFirestoreEmulatorKeepTheInvariants)
{
    if (!RunEngine<FirestoreDocumentDatabase>::available())
        GTEST_SKIP() << FirestoreEmulator::skipReason();
    if (!qEnvironmentVariableIsSet("DORV_SYNC_RUN_FIRESTORE"))
        GTEST_SKIP() << "set DORV_SYNC_RUN_FIRESTORE=1 to run it on the emulator";
    runSeeds<FirestoreDocumentDatabase>(1, 1, 40);
}
