#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>
#include <mutex>

class ProcessRunner;

// Name look-ups against a public resolver, bypassing the system's own resolver (and so the
// hosts file). The answer lines are returned as the resolver printed them; callers check them.
class AddressResolver {
public:
    enum class Family { IPv4, IPv6 };

    struct Answer {
        bool ran = false;    // false: the look-up could not be made
        QString errorString; // why not
        QStringList lines;
    };

    virtual ~AddressResolver() = default;
    virtual Answer lookUp(const QString &name, Family family) = 0;
};

// `dig +short @8.8.8.8 -q <name> -t A|AAAA` with a short deadline.
class DigResolver final : public AddressResolver {
public:
    DigResolver(ProcessRunner &processes, QString digProgram,
                std::chrono::milliseconds deadline = std::chrono::seconds(5));
    Answer lookUp(const QString &name, Family family) override;

private:
    ProcessRunner &m_processes;
    QString m_program;
    std::chrono::milliseconds m_deadline;
};

// Answers from a table the test fills; names without an entry get an empty answer.
class SimulatedAddressResolver final : public AddressResolver {
public:
    Answer lookUp(const QString &name, Family family) override;

    void setLines(const QString &name, Family family, const QStringList &lines);
    void setUnavailable(const QString &errorString);
    QStringList queries() const;

private:
    mutable std::mutex m_mutex;
    QHash<QString, QStringList> m_lines;
    QString m_unavailable;
    QStringList m_queries;
};
