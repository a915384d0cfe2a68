#pragma once

#include <QString>
#include <QtGlobal>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// One entry of the server's stream-restore database, as the server reports it: the output and
// the mute and volume it restores for a group of streams.
struct StreamTargetEntry {
    QString group;
    // Empty: the entry names no output.
    QString device;
    bool muted = false;
    // Per channel (PA_VOLUME_NORM is 100 %), with the channels' positions; empty: no volume.
    std::vector<quint32> volumes;
    std::vector<int> positions;

    bool operator==(const StreamTargetEntry &) const = default;
};

// The server's own entries that the program replaced, so that each comes back as it was: at a
// release from memory, after a crash from the file a later run reads. The file (mode 0600, in
// the user's state folder, since the entries outlive the session) is written before the entry
// it keeps is changed. Any thread.
class StreamTargetRecord {
public:
    // An empty path keeps the record in memory only.
    explicit StreamTargetRecord(QString path = {});
    // What the file holds now, in place of what this record held.
    void reload();

    // The record for the sound server PULSE_SERVER names (or the session's own) in
    // $XDG_STATE_HOME/dorv; empty when there is no home.
    static QString defaultPath();
    QString path() const { return m_path; }

    // The group's entry before the program's first change; none: the server had none. Only the
    // first one given is kept.
    void keep(const QString &group, const std::optional<StreamTargetEntry> &original);
    // Several groups at once, in one write of the file.
    void keep(const std::vector<std::pair<QString, std::optional<StreamTargetEntry>>> &originals);
    bool holds(const QString &group) const;
    // The kept entry: outer none when the group is not kept, inner none when the server had none.
    std::optional<std::optional<StreamTargetEntry>> original(const QString &group) const;
    void forget(const QString &group);
    std::vector<QString> groups() const;

private:
    void load();
    void save();

    const QString m_path;
    mutable std::mutex m_lock;
    std::map<QString, std::optional<StreamTargetEntry>> m_originals;
};
