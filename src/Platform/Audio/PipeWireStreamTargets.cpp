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
#include <utility>
#include <vector>

namespace {
constexpr char kTargetKey[] = "target.object";
constexpr char kGroupPrefix[] = "pipewire-node:";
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
    struct Held {
        QString serial;
        QString value;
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
    // "target.object" of each node in the "default" metadata.
    std::map<uint32_t, QString> targets;
    std::map<int, Hold> holds;
    std::map<uint32_t, Held> held;

    // With the loop locked: connected, and every object the server had listed.
    bool ready();
    void connect();
    void disconnect();
    bool sync();
    void decide(uint32_t node);
    void unset(uint32_t node);
    static QString group(const QString &serial) { return QLatin1String(kGroupPrefix) + serial; }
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
        state->targets.erase(subject);
        return 0;
    }
    if (qstrcmp(key, kTargetKey) != 0)
        return 0;
    if (value)
        state->targets[subject] = QString::fromUtf8(value);
    else
        state->targets.erase(subject);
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
    state->nodes.erase(id);
    state->targets.erase(id);
    if (const auto held = state->held.find(id); held != state->held.end()) {
        state->record.forget(State::group(held->second.serial));
        state->held.erase(held);
    }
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
    targets.clear();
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
        QString value;
        for (const auto &[otherId, other] : nodes) {
            if (other.name == hold->second.sinkName)
                value = other.serial;
        }
        if (value.isEmpty() || node->second.serial.isEmpty())
            return;
        // Written down before the key is set.
        record.keep(group(node->second.serial), StreamTargetEntry{group(node->second.serial), value, false, {}, {}});
        const QByteArray bytes = value.toUtf8();
        pw_metadata_set_property(metadata, id, kTargetKey, "Spa:Id", bytes.constData());
        held[id] = {node->second.serial, value, hold->first};
        return;
    }
}

void State::unset(uint32_t id)
{
    const auto found = held.find(id);
    if (found == held.end())
        return;
    // Only the key as it was set goes: a later choice of the user's stays.
    const auto target = targets.find(id);
    if (metadata && target != targets.end() && target->second == found->second.value)
        pw_metadata_set_property(metadata, id, kTargetKey, nullptr, nullptr);
    record.forget(group(found->second.serial));
    held.erase(found);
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
} // namespace

bool PipeWireStreamTargets::hold(int id, const QString &sinkName, std::function<bool(const AudioProcessStream &)> isApps)
{
    start(*m_state);
    if (!m_state->loop || !m_state->context)
        return false;
    pw_thread_loop_lock(m_state->loop);
    bool known = m_state->ready();
    // The output was made just before: the server lists it by the next answer.
    const auto listed = [&] {
        for (const auto &[nodeId, node] : m_state->nodes) {
            if (node.name == sinkName)
                return true;
        }
        return false;
    };
    if (known && !listed())
        known = m_state->sync() && listed();
    if (known)
        m_state->holds[id] = {sinkName, std::move(isApps)};
    pw_thread_loop_unlock(m_state->loop);
    return known;
}

void PipeWireStreamTargets::release(int id)
{
    if (!m_state->loop)
        return;
    pw_thread_loop_lock(m_state->loop);
    m_state->holds.erase(id);
    std::vector<uint32_t> nodes;
    for (const auto &[node, held] : m_state->held) {
        if (held.hold == id)
            nodes.push_back(node);
    }
    for (const uint32_t node : nodes)
        m_state->unset(node);
    // Sent before the caller goes on (and before a quit ends the connection).
    if (!nodes.empty())
        m_state->sync();
    pw_thread_loop_unlock(m_state->loop);
}

void PipeWireStreamTargets::restore()
{
    std::vector<QString> groups;
    for (const QString &group : m_state->record.groups()) {
        if (group.startsWith(QLatin1String(kGroupPrefix)))
            groups.push_back(group);
    }
    if (groups.empty())
        return;
    start(*m_state);
    if (!m_state->loop || !m_state->context)
        return;
    pw_thread_loop_lock(m_state->loop);
    if (m_state->ready()) {
        bool sent = false;
        for (const QString &group : groups) {
            const std::optional<std::optional<StreamTargetEntry>> entry = m_state->record.original(group);
            const QString serial = group.mid(int(qstrlen(kGroupPrefix)));
            for (const auto &[id, node] : m_state->nodes) {
                const auto target = m_state->targets.find(id);
                if (node.serial != serial || target == m_state->targets.end() || !entry || !*entry ||
                    target->second != (*entry)->device || m_state->held.count(id))
                    continue;
                pw_metadata_set_property(m_state->metadata, id, kTargetKey, nullptr, nullptr);
                sent = true;
            }
            // A node this run holds keeps its entry until its hold ends.
            bool ours = false;
            for (const auto &[id, held] : m_state->held)
                ours = ours || held.serial == serial;
            if (!ours)
                m_state->record.forget(group);
        }
        if (sent)
            m_state->sync();
    }
    pw_thread_loop_unlock(m_state->loop);
}
