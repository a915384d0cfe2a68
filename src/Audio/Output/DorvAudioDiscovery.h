#pragma once

#include "Audio/Output/DorvOutputTarget.h"
#include "Core/Managers/DorvOutput/DorvOutputRecords.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AudioStreamRouting;
struct AudioProcessStream;
class ApplicationIdentity;

// One playback stream of another process and the app it belongs to.
struct DorvAudioProcess {
    // The stream's index on the sound server.
    quint32 objectID = 0;
    qint64 pid = -1;
    // The stream's own name: its process's binary; never empty.
    QString bundleID;
    // The app responsible for the process; `bundleID` when none is found.
    QString ownerBundleID;
    // Only for the browser's processes started with a user-data-dir.
    std::optional<QString> chromeUserDataDir;

    bool operator==(const DorvAudioProcess &) const = default;
};

// What discovery asks of the system about a process.
class DorvProcessFacts {
public:
    virtual ~DorvProcessFacts() = default;
    // /proc/PID/cmdline as it is; empty when unreadable.
    virtual QByteArray commandLine(qint64 pid) const = 0;
    // The process responsible for this one: the furthest ancestor that still counts as the same
    // app. Absent (null function) when the system cannot say.
    virtual std::function<qint64(qint64)> responsibility() const = 0;
    // The app id of a process (its own desktop id or its nearest ancestor's), aliases applied.
    virtual std::optional<QString> applicationID(qint64 pid) const = 0;
    virtual QString homePath() const = 0;
};

// Over /proc and the desktop entries.
class LinuxProcessFacts final : public DorvProcessFacts {
public:
    explicit LinuxProcessFacts(std::shared_ptr<const ApplicationIdentity> identity = nullptr,
                               QString procRoot = QStringLiteral("/proc"));
    QByteArray commandLine(qint64 pid) const override;
    std::function<qint64(qint64)> responsibility() const override;
    std::optional<QString> applicationID(qint64 pid) const override;
    QString homePath() const override;

private:
    std::shared_ptr<const ApplicationIdentity> m_identity;
    QString m_procRoot;
};

// Scripted processes for tests.
class SimulatedProcessFacts final : public DorvProcessFacts {
public:
    struct Process {
        qint64 pid = 0;
        QByteArray commandLine;
        std::optional<QString> applicationID;
        // The responsible process; none: itself.
        std::optional<qint64> responsible;
    };
    QByteArray commandLine(qint64 pid) const override;
    std::function<qint64(qint64)> responsibility() const override;
    std::optional<QString> applicationID(qint64 pid) const override;
    QString homePath() const override { return m_home; }

    void setProcesses(QList<Process> processes) { m_processes = std::move(processes); }
    void setResponsibilityAvailable(bool available) { m_responsibility = available; }
    void setHomePath(QString home) { m_home = std::move(home); }

private:
    const Process *find(qint64 pid) const;
    QList<Process> m_processes;
    bool m_responsibility = true;
    QString m_home = QStringLiteral("/home/user");
};

// NUL-closed runs of a command line; bytes that no NUL closes are dropped.
QStringList processArguments(const QByteArray &commandLine);
// The standardised, absolute value of the first "--user-data-dir=" argument (a leading "~"
// is the home folder); none when absent or empty.
std::optional<QString> chromeUserDataDir(const QStringList &arguments, const QString &homePath);
std::optional<QString> chromeUserDataDir(const DorvProcessFacts &facts, qint64 pid);

// Every playback stream of other processes with its owner, in the server's order.
std::vector<DorvAudioProcess> listAudioProcesses(AudioStreamRouting &routing, const DorvProcessFacts &facts);
// The same, for streams already listed.
std::vector<DorvAudioProcess> describeAudioProcesses(const std::vector<AudioProcessStream> &streams,
                                                     const DorvProcessFacts &facts);
// The streams that belong to the target and to none of `others`, in list order.
std::vector<quint32> processesForTarget(const DorvOutputTarget &target, const std::vector<DorvAudioProcess> &processes,
                                        const std::vector<DorvOutputTarget> &others);
