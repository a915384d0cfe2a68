/*
 * Remembers, in memory and in a small text file, which output each moved stream came from, and
 * uses that to put streams back. Each change to the map rewrites the whole file under the same
 * lock, so the two are meant to stay in step. The two free functions at the end join this record
 * to the live routing: one drops entries whose streams no longer play, the other moves streams off
 * an output that is going away. Both take the lock only inside the record's own calls, so it is
 * not held while the server is asked.
 */
#include "Platform/Audio/StreamMoveRecord.h"

#include "Platform/Audio/AudioSystem.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <set>

namespace {
// A sink name is the server's own text; this many bytes is far beyond any real one.
constexpr qsizetype maxLineLength = 1024;
// 1 MiB; a larger file is ignored whole, as if there were none.
constexpr qint64 maxFileSize = 1 << 20;
// The first line: "run", a tab and the server's cookie. Older readers skip it.
const char runKey[] = "run";
} // namespace

StreamMoveRecord::StreamMoveRecord(QString path) : m_path(std::move(path))
{
    load();
}

QString StreamMoveRecord::defaultPath()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        return {};
    // One record per server: a private test server never reads the session's.
    const QByteArray server = qgetenv("PULSE_SERVER");
    QString name = QStringLiteral("/dorv-moved-streams");
    // The server string may hold slashes, so its hash goes into the name: 16 hex digits, the first
    // 64 bits.
    if (!server.isEmpty())
        name += QLatin1Char('-') +
                QString::fromLatin1(QCryptographicHash::hash(server, QCryptographicHash::Sha256).toHex().left(16));
    return folder + name;
}

void StreamMoveRecord::reload()
{
    std::lock_guard guard(m_lock);
    // load() only adds to what is there, so both members are emptied first.
    m_origins.clear();
    m_run.reset();
    load();
}

// Takes no lock itself: the constructor runs before the object is shared, and reload() already
// holds it.
void StreamMoveRecord::load()
{
    if (m_path.isEmpty())
        return;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxFileSize)
        return;
    while (!file.atEnd()) {
        // Trimming also strips a trailing tab, so "12" followed by a tab and no sink has no
        // separator left and is skipped below.
        const QByteArray line = file.readLine(maxLineLength).trimmed();
        const qsizetype tab = line.indexOf('\t');
        if (tab <= 0)
            continue;
        bool ok = false;
        if (line.left(tab) == runKey) {
            const quint32 run = line.mid(tab + 1).toUInt(&ok);
            if (ok)
                m_run = run;
            continue;
        }
        const quint32 stream = line.left(tab).toUInt(&ok);
        const QString sink = QString::fromUtf8(line.mid(tab + 1));
        if (ok && !sink.isEmpty())
            m_origins[stream] = sink;
    }
}

// The caller holds the lock. An empty map deletes the file, and the run number goes with it.
void StreamMoveRecord::save()
{
    if (m_path.isEmpty())
        return;
    if (m_origins.empty()) {
        QFile::remove(m_path);
        return;
    }
    // QSaveFile writes to a temporary file and replaces the old one at commit(), so a crash midway
    // leaves the earlier record readable.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (m_run)
        file.write(QByteArray(runKey) + '\t' + QByteArray::number(*m_run) + '\n');
    for (const auto &[stream, sink] : m_origins) {
        QByteArray name = sink.toUtf8();
        // Tab and newline are the format's separators; a newline left in a name would start a
        // false entry.
        name.replace('\n', ' ').replace('\t', ' ');
        file.write(QByteArray::number(stream) + '\t' + name + '\n');
    }
    file.commit();
}

void StreamMoveRecord::add(quint32 stream, const QString &fromSink)
{
    if (fromSink.isEmpty())
        return;
    if (isDorvOutputSink(fromSink, {}))
        return;
    std::lock_guard guard(m_lock);
    // A new stream gets an empty origin here, which never equals the non-empty fromSink, so it is
    // always saved.
    QString &origin = m_origins[stream];
    if (origin == fromSink)
        return;
    origin = fromSink;
    save();
}

void StreamMoveRecord::remove(quint32 stream)
{
    std::lock_guard guard(m_lock);
    if (m_origins.erase(stream) > 0)
        save();
}

std::optional<QString> StreamMoveRecord::origin(quint32 stream) const
{
    std::lock_guard guard(m_lock);
    const auto found = m_origins.find(stream);
    if (found == m_origins.end())
        return std::nullopt;
    return found->second;
}

std::map<quint32, QString> StreamMoveRecord::entries() const
{
    std::lock_guard guard(m_lock);
    return m_origins;
}

// An empty list drops every entry and, if there were some, the file too.
void StreamMoveRecord::retain(const std::vector<quint32> &streams)
{
    std::lock_guard guard(m_lock);
    const size_t before = m_origins.size();
    std::erase_if(m_origins, [&](const auto &entry) {
        return std::find(streams.begin(), streams.end(), entry.first) == streams.end();
    });
    if (m_origins.size() != before)
        save();
}

void StreamMoveRecord::setServerRun(quint32 run)
{
    std::lock_guard guard(m_lock);
    if (m_run == run)
        return;
    // Read before m_run is overwritten. With 7 held, being told 9 drops the entries; with no run
    // held, they stay and are saved under 9.
    const bool other = m_run.has_value();
    m_run = run;
    // Without entries there is nothing to write: a file another process keeps stays as it is.
    if (m_origins.empty())
        return;
    if (other)
        m_origins.clear();
    save();
}

std::optional<quint32> StreamMoveRecord::serverRun() const
{
    std::lock_guard guard(m_lock);
    return m_run;
}

bool isDorvOutputSink(const QString &name, const QString &description)
{
    return name.startsWith(QLatin1String("com.jqv.dorv.")) || name == QLatin1String("dorv_virtual_microphone") ||
           description == QLatin1String("Dorv Virtual Microphone");
}

void forgetEndedStreams(AudioStreamRouting &routing)
{
    StreamMoveRecord &record = routing.moveRecord();
    // The snapshot comes before the stream list: a stream recorded in between is not in it, so it
    // cannot be mistaken for an ended one.
    const std::map<quint32, QString> recorded = record.entries();
    if (recorded.empty() || !routing.serverAvailable())
        return;
    std::set<quint32> playing;
    for (const AudioProcessStream &stream : routing.processStreams())
        playing.insert(stream.index);
    for (const auto &[stream, origin] : recorded) {
        if (!playing.count(stream))
            record.remove(stream);
    }
}

int sendStreamsHome(AudioStreamRouting &routing, const AudioOutputSink &leftover)
{
    StreamMoveRecord &record = routing.moveRecord();
    const std::vector<AudioOutputSink> sinks = routing.outputSinks();
    // False for an empty or unlisted name, for the leftover itself and for our own outputs.
    auto usable = [&](const QString &name) {
        for (const AudioOutputSink &sink : sinks) {
            if (sink.name == name)
                return sink.index != leftover.index && !isDorvOutputSink(sink.name, sink.description);
        }
        return false;
    };
    // An unknown default leaves the streams to the server, which sends them to its default
    // output when their output goes.
    const std::optional<QString> defaultSink = routing.defaultSinkName();
    QString fallback = defaultSink.value_or(QString());
    if (defaultSink && !usable(fallback)) {
        fallback.clear();
        for (const AudioOutputSink &sink : sinks) {
            if (usable(sink.name)) {
                fallback = sink.name;
                break;
            }
        }
    }
    int moved = 0;
    for (const AudioProcessStream &stream : routing.processStreams()) {
        if (stream.sink != leftover.index)
            continue;
        QString home = record.origin(stream.index).value_or(QString());
        if (!usable(home))
            home = fallback;
        // Neither a usable origin nor a fallback: the stream stays where it is and keeps its
        // entry.
        if (home.isEmpty())
            continue;
        int status = 0;
        if (routing.moveStream(stream.index, home, &status)) {
            // Only after a successful move; a failed one keeps the origin for another attempt.
            record.remove(stream.index);
            ++moved;
        }
    }
    return moved;
}
