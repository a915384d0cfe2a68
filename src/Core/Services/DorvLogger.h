#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <memory>
#include <optional>

class Clock;
class MainLoop;

// One captured chunk of standard output.
struct LogEntry {
    Q_GADGET
    Q_PROPERTY(QUuid id MEMBER id)
    Q_PROPERTY(QDateTime timestamp MEMBER timestamp)
    Q_PROPERTY(QString message MEMBER message)
    Q_PROPERTY(QString category MEMBER category)

public:
    QUuid id;
    QDateTime timestamp;
    QString message;
    QString category;

    bool operator==(const LogEntry &) const = default;
};

// Decodes chunks read from a byte stream as UTF-8. A chunk that ends inside a character keeps
// those bytes for the next chunk instead of losing the character.
class Utf8ChunkDecoder {
public:
    // The text of the chunk's complete characters (empty when there are none yet), or none
    // when they are not valid UTF-8.
    std::optional<QString> decode(const QByteArray &chunk);
    QByteArray pending() const { return m_pending; }

private:
    QByteArray m_pending;
};

// Cuts decoded output into lines. A line that a read ends in the middle of waits for its end:
// what follows it before a line feed is the same line.
class LogLineSplitter {
public:
    // The non-blank lines the text completes, trimmed.
    QStringList push(const QString &text);

private:
    QString m_pending;
};

// Captures the process's standard output: every byte still reaches the standard output the
// process started with, and each line becomes one categorized entry.
class DorvLogger : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<LogEntry> entries READ entries WRITE setEntries NOTIFY entriesChanged)
    Q_PROPERTY(int maxEntries READ maxEntries CONSTANT)

public:
    // Builds a logger that does not capture yet; `startCapture` starts it.
    DorvLogger(MainLoop &mainLoop, Clock &clock, QObject *parent = nullptr);
    ~DorvLogger() override;

    // Made on first use, capturing from then on.
    static DorvLogger &shared();

    QList<LogEntry> entries() const { return m_entries; }
    // The log window's clear action sets an empty list.
    void setEntries(const QList<LogEntry> &entries);
    int maxEntries() const { return m_maxEntries; }
    // The saved duplicate of the starting standard output; -1 while there is none.
    int originalStdout() const { return m_originalStdout; }
    bool hasPipe() const { return m_hasPipe; }

    // Redirects standard output into a pipe read by a thread of the logger's own. Does
    // nothing when output cannot be duplicated or replaced, or when already capturing.
    void startCapture();
    // Flushes, points standard output back at the one the process started with and ends the
    // reader once it has passed on everything still in the pipe. The shared logger does this
    // when the application quits and when the process exits; destruction does it too.
    void restoreOutput();

    // Main thread only.
    void addEntry(const LogEntry &entry);
    Q_INVOKABLE QString exportText() const;

    static QString categorize(const QString &text);
    // The entries one read completes: one per line, so that two messages read at once are two.
    static QStringList entryTexts(Utf8ChunkDecoder &decoder, LogLineSplitter &lines, const QByteArray &chunk);

signals:
    void entriesChanged();

private:
    struct Capture;

    void append(const QString &message, const QString &category);

    MainLoop &m_mainLoop;
    Clock &m_clock;
    QList<LogEntry> m_entries;
    const int m_maxEntries = 1000;
    int m_originalStdout = -1;
    bool m_hasPipe = false;
    std::unique_ptr<Capture> m_capture;
};
