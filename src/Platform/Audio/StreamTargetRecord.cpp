/*
 * Maps each stream group to the server's original entry and mirrors that map to one JSON file. The
 * constructor and reload fill the map from the file. keep and forget change the map and, only if
 * something changed, rewrite the whole file before they let go of the lock, so the two move
 * together. The read methods look at the map alone. load and save take no lock themselves, so
 * their callers must hold m_lock once other threads can see the object.
 */
#include "Platform/Audio/StreamTargetRecord.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {
// 1 MiB (1048576 bytes). A larger file is not read at all, so the record then starts empty.
constexpr qint64 maxTargetRecordSize = 1 << 20;

QJsonObject targetEntryJson(const QString &group, const std::optional<StreamTargetEntry> &entry)
{
    // The present flag tells the two kinds of kept group apart: false means that the server had no
    // entry, and load turns it back into an empty optional.
    QJsonObject object{{QStringLiteral("group"), group}, {QStringLiteral("present"), entry.has_value()}};
    if (!entry)
        return object;
    object.insert(QStringLiteral("device"), entry->device);
    object.insert(QStringLiteral("muted"), entry->muted);
    QJsonArray volumes;
    // QJsonValue has no unsigned constructor, and qint64 holds every quint32 value exactly.
    for (const quint32 volume : entry->volumes)
        volumes.append(qint64(volume));
    QJsonArray positions;
    for (const int position : entry->positions)
        positions.append(position);
    object.insert(QStringLiteral("volumes"), volumes);
    object.insert(QStringLiteral("positions"), positions);
    return object;
}
} // namespace

StreamTargetRecord::StreamTargetRecord(QString path) : m_path(std::move(path))
{
    load();
}

QString StreamTargetRecord::defaultPath()
{
    QString folder = qEnvironmentVariable("XDG_STATE_HOME");
    if (folder.isEmpty()) {
        const QString home = QDir::homePath();
        if (home.isEmpty())
            return {};
        folder = home + QStringLiteral("/.local/state");
    }
    // One record per server, as the move record has.
    const QByteArray server = qgetenv("PULSE_SERVER");
    // The server string can hold slashes, which a file name cannot, so its hash is used. The
    // suffix is a dash and 16 hex digits, the first 8 bytes of the SHA-256; an unset or empty
    // variable gives no suffix.
    QString name = QStringLiteral("/dorv/replaced-stream-targets");
    if (!server.isEmpty())
        name += QLatin1Char('-') +
                QString::fromLatin1(QCryptographicHash::hash(server, QCryptographicHash::Sha256).toHex().left(16));
    return folder + name + QStringLiteral(".json");
}

void StreamTargetRecord::reload()
{
    std::lock_guard guard(m_lock);
    // load only adds or overwrites groups, so those no longer in the file would stay without this.
    // A record without a path ends up empty.
    m_originals.clear();
    load();
}

void StreamTargetRecord::load()
{
    if (m_path.isEmpty())
        return;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxTargetRecordSize)
        return;
    // Malformed JSON or a missing key gives empty values all along this chain, so nothing is
    // loaded and no error is raised.
    const QJsonArray entries = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("entries")).toArray();
    for (const QJsonValue &value : entries) {
        const QJsonObject object = value.toObject();
        const QString group = object.value(QStringLiteral("group")).toString();
        if (group.isEmpty())
            continue;
        if (!object.value(QStringLiteral("present")).toBool()) {
            m_originals[group] = std::nullopt;
            continue;
        }
        StreamTargetEntry entry;
        entry.group = group;
        entry.device = object.value(QStringLiteral("device")).toString();
        entry.muted = object.value(QStringLiteral("muted")).toBool();
        // toInteger, since toInt gives 0 for a volume above 2147483647.
        for (const QJsonValue &volume : object.value(QStringLiteral("volumes")).toArray())
            entry.volumes.push_back(quint32(volume.toInteger()));
        for (const QJsonValue &position : object.value(QStringLiteral("positions")).toArray())
            entry.positions.push_back(position.toInt());
        // A volume without its channels cannot be written back.
        if (entry.volumes.size() != entry.positions.size())
            continue;
        // Two empty lists pass the check above, so an entry without a volume is kept. A group
        // listed twice ends with its last entry.
        m_originals[group] = entry;
    }
}

void StreamTargetRecord::save()
{
    if (m_path.isEmpty())
        return;
    const QString folder = QFileInfo(m_path).absolutePath();
    if (m_originals.empty()) {
        // The folder was made for the record: it goes too when nothing else is in it.
        if (QFile::remove(m_path))
            QDir().rmdir(folder);
        return;
    }
    if (!QDir().mkpath(folder))
        return;
    // QSaveFile writes a temporary file and commit puts it in place of the old one, so a crash or
    // failed write midway leaves the previous record whole.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // The mode is narrowed while the file is still empty, before any entry goes in.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QJsonArray entries;
    for (const auto &[group, entry] : m_originals)
        entries.append(targetEntryJson(group, entry));
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("entries"), entries}}).toJson(QJsonDocument::Compact));
    file.commit();
}

void StreamTargetRecord::keep(const QString &group, const std::optional<StreamTargetEntry> &original)
{
    // No lock here: the other overload takes it, and std::mutex cannot be locked twice by one
    // thread.
    keep({{group, original}});
}

void StreamTargetRecord::keep(const std::vector<std::pair<QString, std::optional<StreamTargetEntry>>> &originals)
{
    std::lock_guard guard(m_lock);
    bool changed = false;
    // try_emplace stands left of the || so that it runs for each group. With a new group followed
    // by a held one it gives true, then false, and changed stays true; the other way round, groups
    // after the first new one would be skipped.
    for (const auto &[group, original] : originals)
        changed = m_originals.try_emplace(group, original).second || changed;
    if (changed)
        save();
}

bool StreamTargetRecord::holds(const QString &group) const
{
    std::lock_guard guard(m_lock);
    return m_originals.count(group) > 0;
}

std::optional<std::optional<StreamTargetEntry>> StreamTargetRecord::original(const QString &group) const
{
    std::lock_guard guard(m_lock);
    const auto found = m_originals.find(group);
    if (found == m_originals.end())
        return std::nullopt;
    // The return wraps the inner value: a kept group without a server entry gives a set outer
    // optional holding an empty one, unlike the nullopt above.
    return found->second;
}

void StreamTargetRecord::forget(const QString &group)
{
    std::lock_guard guard(m_lock);
    // An unknown group leaves the file untouched; forgetting the last one makes save delete it.
    if (m_originals.erase(group) > 0)
        save();
}

std::vector<QString> StreamTargetRecord::groups() const
{
    std::lock_guard guard(m_lock);
    // A copy, so that the caller can call forget while walking the result.
    std::vector<QString> all;
    for (const auto &[group, entry] : m_originals)
        all.push_back(group);
    return all;
}
