#pragma once

#include <QString>
#include <QtGlobal>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

class AudioStreamRouting;
struct AudioOutputSink;

// Where each stream the program moved came from, so that its streams go back to their own
// outputs: at a normal stop from memory, after a crash from the file a later run reads. The
// file (mode 0600, in the runtime folder) is written before each move. Entries belong to one
// run of the server (stream numbers start again when it restarts): the file names the run, and
// a record told of another run drops them. Any thread.
class StreamMoveRecord {
public:
    // An empty path keeps the record in memory only.
    explicit StreamMoveRecord(QString path = {});
    // What the file holds now, in place of what this record held.
    void reload();

    // The record of the sound server PULSE_SERVER names (or the session's own) in
    // $XDG_RUNTIME_DIR; empty when there is no runtime folder.
    static QString defaultPath();
    QString path() const { return m_path; }

    // Keeps the stream's first origin: a stream moved on from one of our own outputs still
    // belongs where it was before.
    void add(quint32 stream, const QString &fromSink);
    void remove(quint32 stream);
    std::optional<QString> origin(quint32 stream) const;
    std::map<quint32, QString> entries() const;
    // Keeps only the streams that still exist.
    void retain(const std::vector<quint32> &streams);
    // The server answering now is this run (its cookie): entries of another run go. Entries read
    // from a file that names no run are taken for this one.
    void setServerRun(quint32 run);
    std::optional<quint32> serverRun() const;

private:
    void load();
    void save();

    const QString m_path;
    mutable std::mutex m_lock;
    std::map<quint32, QString> m_origins;
    std::optional<quint32> m_run;
};

// Whether the output is one the program loaded (its captures and the virtual microphone).
bool isDorvOutputSink(const QString &name, const QString &description);

// Forgets the recorded streams that ended: they have nowhere to go back to. Entries written
// meanwhile are left alone.
void forgetEndedStreams(AudioStreamRouting &routing);

// Sends every stream on `leftover` home: to the output it came from when the record knows it
// and that output is still there, else to the default output (the first output that is not
// ours when the default is one of ours). Returns the number of streams moved.
int sendStreamsHome(AudioStreamRouting &routing, const AudioOutputSink &leftover);
