#include "Platform/Audio/PipeWireStreamTargets.h"

#include "Platform/Audio/AudioSystem.h"
#include "Platform/Audio/StreamTargetRecord.h"
#include "Platform/Media/PipeWireConnection.h"

#include <QFile>
#include <QFileInfo>

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace {
constexpr char kObjectKey[] = "target.object";
constexpr char kNodeKey[] = "target.node";
constexpr char kGroupPrefix[] = "pipewire-node:";
constexpr char kUnset[] = "-1";
// How long a call waits for the server's answers.
constexpr int kAnswerSeconds = 2;

QString property(const spa_dict *props, const char *key)
{
    const char *value = props ? spa_dict_lookup(props, key) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

// The PipeWire socket beside the pulse server's: both live in the session's runtime folder.
QByteArray remoteBeside(const QString &pulseSocket)
{
    if (pulseSocket.isEmpty())
        return {};
    const QFileInfo pulse(pulseSocket);
    const QString candidate = QFileInfo(pulse.path()).path() + QStringLiteral("/pipewire-0");
    return QFileInfo::exists(candidate) ? QFile::encodeName(candidate) : QByteArray();
}

bool isOwnOutput(const QString &nodeName)
{
    return nodeName.startsWith(QLatin1String("com.jqv.dorv."));
}
} // namespace

struct PipeWireStreamTargets::State {
    struct Node {
        QString serial;
        QString name;
        quint32 clientId = 0;
        bool isNewOutputStream = false;
    };
    struct Client {
        pw_proxy *proxy = nullptr;
        spa_hook listener{};
        bool known = false;
        qint64 processId = -1;
        QString binary;
        // Its new streams that wait for what it is.
        std::vector<uint32_t> waiting;
    };
    struct Hold {
        QString sinkName;
        std::function<bool(const AudioProcessStream &)> isApps;
    };
    // A stream's "target.node" and "target.object" in the "default" metadata (none: absent).
    struct Keys {
        std::optional<QString> node;
        std::optional<QString> object;
        bool operator==(const Keys &) const = default;
    };
    struct Held {
        QString serial;
        // The stream's own keys before the program's first change.
        Keys own;
        // The new-stream hold that set it (0: a move).
        int hold = 0;
    };

    State(QString pulseSocket, StreamTargetRecord &record) : pulseSocket(std::move(pulseSocket)), record(record) {}

    const QString pulseSocket;
    StreamTargetRecord &record;
    std::once_flag started;
    pw_thread_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    pw_registry *registry = nullptr;
    pw_metadata *metadata = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_hook metadataListener{};
    bool broken = false;
    int lastDone = -1;
    std::map<uint32_t, Node> nodes;
    std::map<uint32_t, std::unique_ptr<Client>> clients;
    std::map<uint32_t, Keys> keys;
    std::map<int, Hold> holds;
    std::map<uint32_t, Held> held;

    // With the loop locked: connected, and every object the server had listed.
    bool ready();
    void connect();
    void disconnect();
    bool sync();
    void decide(uint32_t node);
    std::optional<uint32_t> nodeWithSerial(const QString &serial) const;
    std::optional<uint32_t> nodeNamed(const QString &name) const;
    // Whether a key's value names one of the program's outputs (an id for "target.node", a
    // serial for "target.object").
    bool namesOwnOutput(const char *key, const std::optional<QString> &value) const;
    // The "target.node" value that makes the session manager keep what these keys tell.
    QString kept(const Keys &keys) const;
    void write(uint32_t node, const char *key, const std::optional<QString> &value);
    // Sends the node to the output (its id and serial), writing its own keys down first.
    void take(uint32_t node, uint32_t output, int hold);
    // Puts the node's own keys back if its keys send it to one of the program's outputs.
    void putBack(uint32_t node, Keys own);
    void forget(const QString &serial);
    // The keys the record kept for the stream of that serial; none when it kept none.
    std::optional<Keys> recorded(const QString &serial) const;
    static QString group(const QString &serial, const char *key)
    {
        return QLatin1String(kGroupPrefix) + serial + QLatin1Char(':') + QLatin1String(key);
    }
};

namespace {
using State = PipeWireStreamTargets::State;

void clientInfo(void *data, const pw_client_info *info);

const pw_client_events clientEvents = [] {
    pw_client_events events{};
    events.version = PW_VERSION_CLIENT_EVENTS;
    events.info = clientInfo;
    return events;
}();

struct ClientContext {
    State *state;
    uint32_t id;
};

void clientInfo(void *data, const pw_client_info *info)
{
    auto *context = static_cast<ClientContext *>(data);
    State *state = context->state;
    const auto found = state->clients.find(context->id);
    if (!info || found == state->clients.end())
        return;
    State::Client &client = *found->second;
    bool ok = false;
    const qint64 pid = property(info->props, PW_KEY_APP_PROCESS_ID).toLongLong(&ok);
    client.processId = ok && pid > 0 ? pid : -1;
    client.binary = property(info->props, PW_KEY_APP_PROCESS_BINARY);
    client.known = true;
    for (const uint32_t node : std::exchange(client.waiting, {}))
        state->decide(node);
}

int metadataProperty(void *data, uint32_t subject, const char *key, const char *, const char *value)
{
    auto *state = static_cast<State *>(data);
    if (!key) {
        state->keys.erase(subject);
        return 0;
    }
    std::optional<QString> *slot = nullptr;
    if (qstrcmp(key, kObjectKey) == 0)
        slot = &state->keys[subject].object;
    else if (qstrcmp(key, kNodeKey) == 0)
        slot = &state->keys[subject].node;
    else
        return 0;
    if (value)
        *slot = QString::fromUtf8(value);
    else
        slot->reset();
    return 0;
}

const pw_metadata_events metadataEvents = [] {
    pw_metadata_events events{};
    events.version = PW_VERSION_METADATA_EVENTS;
    events.property = metadataProperty;
    return events;
}();

void registryGlobal(void *data, uint32_t id, uint32_t, const char *type, uint32_t, const spa_dict *props)
{
    auto *state = static_cast<State *>(data);
    if (qstrcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        State::Node node;
        node.serial = property(props, PW_KEY_OBJECT_SERIAL);
        node.name = property(props, PW_KEY_NODE_NAME);
        node.clientId = property(props, PW_KEY_CLIENT_ID).toUInt();
        node.isNewOutputStream = property(props, PW_KEY_MEDIA_CLASS) == QLatin1String("Stream/Output/Audio") &&
                                 property(props, PW_KEY_MEDIA_ROLE).isEmpty() && !state->holds.empty();
        state->nodes[id] = node;
        if (node.isNewOutputStream)
            state->decide(id);
    } else if (qstrcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
        auto client = std::make_unique<State::Client>();
        client->proxy = static_cast<pw_proxy *>(pw_registry_bind(state->registry, id, type, PW_VERSION_CLIENT,
                                                                 sizeof(ClientContext)));
        if (client->proxy) {
            auto *context = static_cast<ClientContext *>(pw_proxy_get_user_data(client->proxy));
            *context = {state, id};
            pw_client_add_listener(reinterpret_cast<pw_client *>(client->proxy), &client->listener, &clientEvents,
                                   context);
        }
        state->clients[id] = std::move(client);
    } else if (qstrcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && !state->metadata &&
               property(props, PW_KEY_METADATA_NAME) == QLatin1String("default")) {
        state->metadata =
            static_cast<pw_metadata *>(pw_registry_bind(state->registry, id, type, PW_VERSION_METADATA, 0));
        if (state->metadata)
            pw_metadata_add_listener(state->metadata, &state->metadataListener, &metadataEvents, state);
    }
}

void registryGlobalRemove(void *data, uint32_t id)
{
    auto *state = static_cast<State *>(data);
    if (const auto node = state->nodes.find(id); node != state->nodes.end()) {
        // A stream that ended takes its keys with it.
        if (state->held.count(id))
            state->forget(node->second.serial);
        state->held.erase(id);
        state->nodes.erase(node);
    }
    state->keys.erase(id);
    if (const auto client = state->clients.find(id); client != state->clients.end()) {
        if (client->second->proxy) {
            spa_hook_remove(&client->second->listener);
            pw_proxy_destroy(client->second->proxy);
        }
        state->clients.erase(client);
    }
}

const pw_registry_events registryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = registryGlobal;
    events.global_remove = registryGlobalRemove;
    return events;
}();

void coreDone(void *data, uint32_t id, int seq)
{
    auto *state = static_cast<State *>(data);
    if (id == PW_ID_CORE) {
        state->lastDone = seq;
        pw_thread_loop_signal(state->loop, false);
    }
}

void coreError(void *data, uint32_t id, int, int res, const char *)
{
    auto *state = static_cast<State *>(data);
    if (id == PW_ID_CORE && res == -EPIPE) {
        state->broken = true;
        pw_thread_loop_signal(state->loop, false);
    }
}

const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = coreDone;
    events.error = coreError;
    return events;
}();
} // namespace

void State::connect()
{
    const QByteArray remote = remoteBeside(pulseSocket);
    pw_properties *props = remote.isEmpty() ? nullptr : pw_properties_new(PW_KEY_REMOTE_NAME, remote.constData(), nullptr);
    core = pw_context_connect(context, props, 0);
    if (!core)
        return;
    broken = false;
    pw_core_add_listener(core, &coreListener, &coreEvents, this);
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry, &registryListener, &registryEvents, this);
}

void State::disconnect()
{
    for (auto &[id, client] : clients) {
        if (client->proxy) {
            spa_hook_remove(&client->listener);
            pw_proxy_destroy(client->proxy);
        }
    }
    clients.clear();
    if (metadata) {
        spa_hook_remove(&metadataListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy *>(metadata));
        metadata = nullptr;
    }
    closePipeWireConnection(registry, registryListener, core, coreListener);
    nodes.clear();
    keys.clear();
    held.clear();
}

bool State::sync()
{
    if (!core || broken)
        return false;
    const int seq = pw_core_sync(core, PW_ID_CORE, 0);
    while (lastDone < seq && !broken) {
        if (pw_thread_loop_timed_wait(loop, kAnswerSeconds) != 0)
            return false;
    }
    return !broken;
}

bool State::ready()
{
    if (!context)
        return false;
    if (core && broken)
        disconnect();
    if (!core) {
        connect();
        // The objects come with the first answer, what each client is with the second.
        if (!sync() || !sync()) {
            disconnect();
            return false;
        }
    }
    return metadata != nullptr;
}

std::optional<uint32_t> State::nodeWithSerial(const QString &serial) const
{
    for (const auto &[id, node] : nodes) {
        if (node.serial == serial)
            return id;
    }
    return std::nullopt;
}

std::optional<uint32_t> State::nodeNamed(const QString &name) const
{
    std::optional<uint32_t> found;
    for (const auto &[id, node] : nodes) {
        if (node.name == name)
            found = id;
    }
    return found;
}

bool State::namesOwnOutput(const char *key, const std::optional<QString> &value) const
{
    if (!value)
        return false;
    if (qstrcmp(key, kObjectKey) == 0) {
        const std::optional<uint32_t> id = nodeWithSerial(*value);
        return id && isOwnOutput(nodes.at(*id).name);
    }
    bool ok = false;
    const auto found = nodes.find(value->toUInt(&ok));
    return ok && found != nodes.end() && isOwnOutput(found->second.name);
}

// The session manager keeps, for the stream's group, the output named by the key that changed
// last: "target.object" by serial, "target.node" by id, nothing for -1 or a gone output.
QString State::kept(const Keys &own) const
{
    if (own.object) {
        if (const std::optional<uint32_t> id = nodeWithSerial(*own.object))
            return QString::number(*id);
        return QLatin1String(kUnset);
    }
    return own.node.value_or(QLatin1String(kUnset));
}

void State::write(uint32_t node, const char *key, const std::optional<QString> &value)
{
    Keys &now = keys[node];
    std::optional<QString> &slot = qstrcmp(key, kObjectKey) == 0 ? now.object : now.node;
    slot = value;
    const QByteArray bytes = value.value_or(QString()).toUtf8();
    pw_metadata_set_property(metadata, node, key, value ? "Spa:Id" : nullptr, value ? bytes.constData() : nullptr);
}

void State::take(uint32_t id, uint32_t output, int hold)
{
    const auto node = nodes.find(id);
    if (node == nodes.end() || node->second.serial.isEmpty())
        return;
    const Keys now = keys.count(id) ? keys.at(id) : Keys{};
    // Already sent there, and linked there in a moment.
    if (held.count(id) && now.object == nodes.at(output).serial)
        return;
    auto [entry, fresh] = held.try_emplace(id);
    if (fresh) {
        entry->second.serial = node->second.serial;
        // A stream a run that ended left on one of our outputs keeps the keys the record kept
        // for it; without a record, a key naming our output was not its own.
        Keys &own = entry->second.own;
        own = recorded(node->second.serial).value_or(now);
        if (namesOwnOutput(kNodeKey, own.node))
            own.node.reset();
        if (namesOwnOutput(kObjectKey, own.object))
            own.object.reset();
        // Written down before the first change, in one write of the file.
        std::vector<std::pair<QString, std::optional<StreamTargetEntry>>> note;
        for (const char *key : {kNodeKey, kObjectKey}) {
            const QString name = group(node->second.serial, key);
            const std::optional<QString> &value = qstrcmp(key, kNodeKey) == 0 ? own.node : own.object;
            note.emplace_back(name,
                              value ? std::optional<StreamTargetEntry>(StreamTargetEntry{name, *value, false, {}, {}})
                                    : std::nullopt);
        }
        record.keep(note);
    }
    if (hold != 0)
        entry->second.hold = hold;
    write(id, kObjectKey, nodes.at(output).serial);
    // The session manager has just kept our output for the stream's group: it is told again
    // what the stream's own keys tell. A value it already has changes nothing, so it gets our
    // output's id for a moment first (the "target.object" decides where the stream plays).
    const QString keep = kept(entry->second.own);
    if (keys[id].node == keep)
        write(id, kNodeKey, QString::number(output));
    write(id, kNodeKey, keep);
}

void State::putBack(uint32_t id, Keys own)
{
    const Keys now = keys.count(id) ? keys.at(id) : Keys{};
    if (!namesOwnOutput(kObjectKey, now.object))
        return;
    // A "target.node" someone else set meanwhile (the session manager's own choice) stays.
    if (now.node && *now.node != kept(own) && !namesOwnOutput(kNodeKey, now.node))
        own.node = now.node;
    // The session manager keeps what the last change tells, and the stream follows each one:
    // while "target.object" still holds it on our output, "target.node" is set first.
    if (own.object) {
        if (now.node != own.node)
            write(id, kNodeKey, own.node);
        write(id, kObjectKey, own.object);
        return;
    }
    if (const std::optional<uint32_t> output = nodeWithSerial(*now.object);
        output && now.node != QString::number(*output))
        write(id, kNodeKey, QString::number(*output));
    write(id, kObjectKey, std::nullopt);
    write(id, kNodeKey, own.node);
}

std::optional<State::Keys> State::recorded(const QString &serial) const
{
    std::optional<Keys> own;
    for (const char *key : {kNodeKey, kObjectKey}) {
        const std::optional<std::optional<StreamTargetEntry>> entry = record.original(group(serial, key));
        if (!entry)
            continue;
        if (!own)
            own.emplace();
        (qstrcmp(key, kNodeKey) == 0 ? own->node : own->object) =
            *entry ? std::optional<QString>((*entry)->device) : std::nullopt;
    }
    // Written by earlier versions: the key set on a new stream that had none.
    if (!own && record.holds(QLatin1String(kGroupPrefix) + serial))
        own.emplace();
    return own;
}

void State::forget(const QString &serial)
{
    record.forget(group(serial, kNodeKey));
    record.forget(group(serial, kObjectKey));
    // Written by earlier versions: the key set on a new stream that had none.
    record.forget(QLatin1String(kGroupPrefix) + serial);
}

void State::decide(uint32_t id)
{
    const auto node = nodes.find(id);
    if (node == nodes.end() || !metadata || held.count(id))
        return;
    const auto client = clients.find(node->second.clientId);
    if (client == clients.end())
        return;
    if (!client->second->known) {
        client->second->waiting.push_back(id);
        return;
    }
    AudioProcessStream stream;
    stream.index = id;
    stream.processId = client->second->processId;
    stream.processBinary = client->second->binary;
    // The latest hold wins.
    for (auto hold = holds.rbegin(); hold != holds.rend(); ++hold) {
        if (!hold->second.isApps || !hold->second.isApps(stream))
            continue;
        if (const std::optional<uint32_t> output = nodeNamed(hold->second.sinkName))
            take(id, *output, hold->first);
        return;
    }
}

PipeWireStreamTargets::PipeWireStreamTargets(QString pulseSocket, StreamTargetRecord &record)
    : m_state(std::make_unique<State>(std::move(pulseSocket), record))
{
}

PipeWireStreamTargets::~PipeWireStreamTargets()
{
    endPipeWireLoop(m_state->loop, m_state->context, [this] { m_state->disconnect(); });
}

namespace {
// The library's set-up, its thread and its context, made at the first use.
void start(State &state)
{
    std::call_once(state.started, [&state] {
        static std::once_flag initialized;
        std::call_once(initialized, [] { pw_init(nullptr, nullptr); });
        state.loop = pw_thread_loop_new("dorv-stream-targets", nullptr);
        if (!state.loop)
            return;
        state.context = pw_context_new(pw_thread_loop_get_loop(state.loop), nullptr, 0);
        if (state.context && pw_thread_loop_start(state.loop) < 0) {
            pw_context_destroy(state.context);
            state.context = nullptr;
        }
    });
}

struct LoopLock {
    explicit LoopLock(pw_thread_loop *loop) : m_loop(loop) { pw_thread_loop_lock(m_loop); }
    ~LoopLock() { pw_thread_loop_unlock(m_loop); }
    pw_thread_loop *m_loop;
};

// With the loop locked: the node of that serial, and the output of that name when one is asked
// for. What was made just before is listed by the server's next answer.
bool findNodes(State &state, const QString &serial, uint32_t *node, const QString &outputName = {},
               uint32_t *output = nullptr)
{
    const auto look = [&] {
        const std::optional<uint32_t> stream = state.nodeWithSerial(serial);
        const std::optional<uint32_t> sink = outputName.isEmpty() ? std::nullopt : state.nodeNamed(outputName);
        if (!stream || (output && !sink))
            return false;
        *node = *stream;
        if (output)
            *output = *sink;
        return true;
    };
    return look() || (state.sync() && look());
}
} // namespace

bool PipeWireStreamTargets::connect()
{
    start(*m_state);
    if (!m_state->loop || !m_state->context)
        return false;
    LoopLock lock(m_state->loop);
    return m_state->ready();
}

bool PipeWireStreamTargets::hold(int id, const QString &sinkName, std::function<bool(const AudioProcessStream &)> isApps)
{
    start(*m_state);
    if (!m_state->loop || !m_state->context)
        return false;
    LoopLock lock(m_state->loop);
    bool known = m_state->ready();
    // The output was made just before: the server lists it by the next answer.
    if (known && !m_state->nodeNamed(sinkName))
        known = m_state->sync() && m_state->nodeNamed(sinkName);
    if (known)
        m_state->holds[id] = {sinkName, std::move(isApps)};
    return known;
}

void PipeWireStreamTargets::release(int id)
{
    if (!m_state->loop)
        return;
    LoopLock lock(m_state->loop);
    m_state->holds.erase(id);
    std::vector<uint32_t> nodes;
    for (const auto &[node, held] : m_state->held) {
        if (held.hold == id)
            nodes.push_back(node);
    }
    for (const uint32_t node : nodes) {
        const State::Held held = m_state->held.at(node);
        m_state->putBack(node, held.own);
        m_state->held.erase(node);
        m_state->forget(held.serial);
    }
    // Sent before the caller goes on (and before a quit ends the connection).
    if (!nodes.empty())
        m_state->sync();
}

bool PipeWireStreamTargets::move(quint32 serial, const QString &sinkName)
{
    start(*m_state);
    if (!m_state->loop || !m_state->context)
        return false;
    LoopLock lock(m_state->loop);
    uint32_t node = 0;
    uint32_t output = 0;
    if (!m_state->ready() || !findNodes(*m_state, QString::number(serial), &node, sinkName, &output))
        return false;
    m_state->take(node, output, 0);
    return m_state->sync();
}

bool PipeWireStreamTargets::putBack(quint32 serial)
{
    start(*m_state);
    if (!m_state->loop || !m_state->context)
        return false;
    LoopLock lock(m_state->loop);
    uint32_t node = 0;
    if (!m_state->ready() || !findNodes(*m_state, QString::number(serial), &node))
        return false;
    // A stream of a run that ended has its keys in the record; without any note of them (a
    // record that was lost), the stream had none.
    State::Keys own = m_state->recorded(QString::number(serial)).value_or(State::Keys{});
    if (const auto held = m_state->held.find(node); held != m_state->held.end()) {
        own = held->second.own;
        m_state->held.erase(held);
    }
    m_state->putBack(node, own);
    m_state->forget(QString::number(serial));
    return m_state->sync();
}

std::vector<quint32> PipeWireStreamTargets::restore()
{
    std::set<QString> serials;
    for (const QString &group : m_state->record.groups()) {
        if (group.startsWith(QLatin1String(kGroupPrefix)))
            serials.insert(group.mid(int(qstrlen(kGroupPrefix))).section(QLatin1Char(':'), 0, 0));
    }
    if (serials.empty())
        return {};
    start(*m_state);
    if (!m_state->loop || !m_state->context)
        return {};
    LoopLock lock(m_state->loop);
    if (!m_state->ready())
        return {};
    std::vector<quint32> back;
    for (const QString &serial : serials) {
        const std::optional<uint32_t> node = m_state->nodeWithSerial(serial);
        // A node this run holds keeps its note until its hold ends.
        if (node && m_state->held.count(*node))
            continue;
        if (node) {
            m_state->putBack(*node, m_state->recorded(serial).value_or(State::Keys{}));
            back.push_back(serial.toUInt());
        }
        m_state->forget(serial);
    }
    m_state->sync();
    return back;
}
