#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// One event of the crash and error reporting client.
struct CrashReportEvent {
    enum class Level { debug, info, warning, error, fatal };

    Level level = Level::error;
    QString message;
    QStringList fingerprint;
    // In the order they were set; setting a key again replaces its value in place.
    QList<std::pair<QString, QString>> extras;
    QList<std::pair<QString, QString>> tags;

    void setExtra(const QString &key, const QString &value);
    void setTag(const QString &key, const QString &value);
    std::optional<QString> extra(const QString &key) const;
    std::optional<QString> tag(const QString &key) const;
    static QString levelName(Level level);
};

struct CrashReportAttachment {
    QByteArray data;
    QString filename;
    QString contentType;
};

// The client's current scope: what every captured event carries with it.
class CrashReportScope {
public:
    void addAttachment(CrashReportAttachment attachment) { m_attachments.push_back(std::move(attachment)); }
    void clearAttachments() { m_attachments.clear(); }
    const std::vector<CrashReportAttachment> &attachments() const { return m_attachments; }

private:
    std::vector<CrashReportAttachment> m_attachments;
};

struct CrashReporterOptions {
    // The service's address with its project key; recorded, never contacted here.
    QString dsn;
    QString releaseName;
    QString environment;
    bool debug = false;
    // Default personal data (the user's address and name) is attached to events.
    bool sendDefaultPii = false;
    bool enableAutoSessionTracking = false;
};

// The crash and error reporting client.
class CrashReporter {
public:
    virtual ~CrashReporter() = default;
    virtual void start(const CrashReporterOptions &options) = 0;
    // Runs the callback on the current scope, under the client's lock.
    virtual void configureScope(const std::function<void(CrashReportScope &scope)> &configure) = 0;
    // Captures the event with the scope's attachments; its id, or none when it could not be kept.
    virtual std::optional<QString> capture(const CrashReportEvent &event) = 0;
};

// Keeps events in an outbox folder for a later sender: each event is a folder
// "Reports/<event id>" holding "event.json" and its attachments. Once started, a fatal signal
// leaves a short crash record in "Crashes". Folders 0700, files 0600; nothing is sent.
class OutboxCrashReporter final : public CrashReporter {
public:
    explicit OutboxCrashReporter(QString outboxFolder);

    void start(const CrashReporterOptions &options) override;
    void configureScope(const std::function<void(CrashReportScope &scope)> &configure) override;
    std::optional<QString> capture(const CrashReportEvent &event) override;

    QString outboxFolder() const { return m_outbox; }

private:
    QString m_outbox;
    std::mutex m_mutex;
    CrashReportScope m_scope;
    bool m_started = false;
};

// Keeps every event with the attachments it carried; a test can make capture fail.
class RecordingCrashReporter final : public CrashReporter {
public:
    struct Captured {
        QString eventId;
        CrashReportEvent event;
        std::vector<CrashReportAttachment> attachments;
    };

    void start(const CrashReporterOptions &options) override;
    void configureScope(const std::function<void(CrashReportScope &scope)> &configure) override;
    std::optional<QString> capture(const CrashReportEvent &event) override;

    std::vector<Captured> events() const;
    std::vector<CrashReportAttachment> scopeAttachments() const;
    std::optional<CrashReporterOptions> options() const;
    void setFailCapture(bool fail);

private:
    mutable std::mutex m_mutex;
    CrashReportScope m_scope;
    std::vector<Captured> m_events;
    std::optional<CrashReporterOptions> m_options;
    bool m_failCapture = false;
};
