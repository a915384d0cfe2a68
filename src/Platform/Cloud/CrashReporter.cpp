/*
 * Writes error reports and crash records into a local outbox folder, and offers a reporter that
 * keeps reports in memory instead. A captured event becomes a folder of its own with the scope's
 * attachments and an event.json. Fatal signals take a separate path: start prepares the record's
 * file name and installs the handlers, and the handler then works with fixed buffers and plain
 * system calls. Each reporter guards its scope and state with one mutex, which the signal handler
 * never touches.
 */
#include "Platform/Cloud/CrashReporter.h"

#include "Platform/Cloud/Outbox.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUuid>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Keeps one pair per key: a known key gets the new value in its old place, a new one goes to the
// end, so insertion order is preserved.
void setPair(QList<std::pair<QString, QString>> &pairs, const QString &key, const QString &value)
{
    for (auto &pair : pairs) {
        if (pair.first == key) {
            pair.second = value;
            return;
        }
    }
    pairs.append({key, value});
}

std::optional<QString> findPair(const QList<std::pair<QString, QString>> &pairs, const QString &key)
{
    for (const auto &pair : pairs) {
        if (pair.first == key)
            return pair.second;
    }
    return std::nullopt;
}

// Id128 gives 32 hexadecimal digits without braces or hyphens, which also serves as a folder name.
QString newEventId()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

// The crash record's path, fixed at start so that the signal handler only copies bytes.
char crashRecordPath[4096];
// The type is one that a signal handler may read. It turns 1 only after the path is complete, so
// the handler never opens a half-written name.
volatile sig_atomic_t crashRecordReady = 0;

// Needs used < size on entry. The loop leaves one byte for the terminator, so text that is too
// long is cut short, and the result is the new length without the terminator.
size_t appendText(char *buffer, size_t used, size_t size, const char *text)
{
    while (*text && used + 1 < size)
        buffer[used++] = *text++;
    buffer[used] = '\0';
    return used;
}

// Formats by hand because printf-style functions are not async-signal-safe. Digits come out lowest
// first and are copied backwards: -305 is stored as 5, 0, 3 and written as "-305".
size_t appendNumber(char *buffer, size_t used, size_t size, long value)
{
    char digits[24];
    int count = 0;
    // Negating in unsigned arithmetic also works for the smallest long, whose positive value a
    // long cannot hold.
    unsigned long magnitude = value < 0 ? 0ul - (unsigned long)value : (unsigned long)value;
    // The body runs before the test so that zero still yields one digit.
    do {
        digits[count++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude && count < 23);
    if (value < 0 && used + 1 < size)
        buffer[used++] = '-';
    while (count > 0 && used + 1 < size)
        buffer[used++] = digits[--count];
    buffer[used] = '\0';
    return used;
}

// Only async-signal-safe calls: open, write, close, signal, raise.
void writeCrashRecord(int signalNumber)
{
    // Without a prepared path the record is skipped, but the signal still gets its default action
    // below, so the process ends as it would without a handler.
    if (crashRecordReady) {
        const int fd = ::open(crashRecordPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            char line[128];
            size_t used = appendText(line, 0, sizeof line, "fatal signal ");
            used = appendNumber(line, used, sizeof line, signalNumber);
            used = appendText(line, used, sizeof line, " in process ");
            used = appendNumber(line, used, sizeof line, long(::getpid()));
            used = appendText(line, used, sizeof line, "\n");
            const ssize_t written = ::write(fd, line, used);
            (void)written;
            ::close(fd);
        }
    }
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

void installCrashHandlers()
{
    for (int signalNumber : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = writeCrashRecord;
        sigemptyset(&action.sa_mask);
        // The default action is restored as the handler is entered, so a second signal of the same
        // number does not start the handler again.
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

} // namespace

void CrashReportEvent::setExtra(const QString &key, const QString &value) { setPair(extras, key, value); }
void CrashReportEvent::setTag(const QString &key, const QString &value) { setPair(tags, key, value); }
std::optional<QString> CrashReportEvent::extra(const QString &key) const { return findPair(extras, key); }
std::optional<QString> CrashReportEvent::tag(const QString &key) const { return findPair(tags, key); }

QString CrashReportEvent::levelName(Level level)
{
    switch (level) {
    case Level::debug:
        return QStringLiteral("debug");
    case Level::info:
        return QStringLiteral("info");
    case Level::warning:
        return QStringLiteral("warning");
    case Level::error:
        return QStringLiteral("error");
    case Level::fatal:
        return QStringLiteral("fatal");
    }
    // Reached only by a value outside the enumeration.
    return QStringLiteral("error");
}

OutboxCrashReporter::OutboxCrashReporter(QString outboxFolder) : m_outbox(std::move(outboxFolder)) {}

void OutboxCrashReporter::start(const CrashReporterOptions &options)
{
    std::lock_guard lock(m_mutex);
    // Later calls are ignored, whatever their options, so the record path is not rewritten while
    // handlers may be using it.
    if (m_started)
        return;
    m_started = true;
    Outbox outbox(m_outbox);
    // The host only: the project key stays out of the files.
    QJsonObject client{{QStringLiteral("host"), QUrl(options.dsn).host()},
                       {QStringLiteral("release"), options.releaseName},
                       {QStringLiteral("environment"), options.environment}};
    outbox.writeFile(QStringLiteral("Reports/client.json"), QJsonDocument(client).toJson());
    // The folder must exist beforehand, since the handler's open can create a file but not its
    // parent folder.
    if (!outbox.makeFolder(QStringLiteral("Crashes")))
        return;
    // The process id in the name gives processes that run at the same time separate records.
    const QByteArray path = QFile::encodeName(m_outbox + QStringLiteral("/Crashes/crash-")
                                              + QString::number(qint64(::getpid()))
                                              + QStringLiteral(".txt"));
    // The strict comparison leaves room for the terminating zero copied with the path: 4095 bytes
    // fit, 4096 do not. When the path is too long, no handlers are installed.
    if (size_t(path.size()) < sizeof crashRecordPath) {
        std::memcpy(crashRecordPath, path.constData(), size_t(path.size()) + 1);
        crashRecordReady = 1;
        installCrashHandlers();
    }
}

void OutboxCrashReporter::configureScope(const std::function<void(CrashReportScope &scope)> &configure)
{
    std::lock_guard lock(m_mutex);
    // The callback runs with the mutex held, so it must not call back into this reporter.
    configure(m_scope);
}

std::optional<QString> OutboxCrashReporter::capture(const CrashReportEvent &event)
{
    std::lock_guard lock(m_mutex);
    Outbox outbox(m_outbox);
    const QString eventId = newEventId();
    const QString folder = QStringLiteral("Reports/") + eventId;
    if (!outbox.makeFolder(folder))
        return std::nullopt;

    QJsonObject extras;
    // JSON objects hold one value per key, so a repeated key in the list ends with its last value.
    for (const auto &[key, value] : event.extras)
        extras.insert(key, value);
    QJsonObject tags;
    for (const auto &[key, value] : event.tags)
        tags.insert(key, value);
    QJsonArray attachments;
    int index = 0;
    for (const CrashReportAttachment &attachment : m_scope.attachments()) {
        // Stored under a name of our own: the given one is only recorded.
        const QString stored = QStringLiteral("attachment-%1").arg(++index);
        if (!outbox.writeFile(folder + QLatin1Char('/') + stored, attachment.data))
            return std::nullopt;
        attachments.append(QJsonObject{{QStringLiteral("filename"), attachment.filename},
                                       {QStringLiteral("content_type"), attachment.contentType},
                                       {QStringLiteral("file"), stored}});
    }
    QJsonObject json{{QStringLiteral("event_id"), eventId},
                     {QStringLiteral("timestamp"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                     {QStringLiteral("level"), CrashReportEvent::levelName(event.level)},
                     {QStringLiteral("message"), event.message},
                     {QStringLiteral("fingerprint"), QJsonArray::fromStringList(event.fingerprint)},
                     {QStringLiteral("extra"), extras},
                     {QStringLiteral("tags"), tags},
                     {QStringLiteral("attachments"), attachments}};
    // Written last, so an event.json is only attempted once all the attachments it lists have been
    // written. A failure on the way returns no id and leaves the files already written in the
    // folder.
    if (!outbox.writeFile(folder + QStringLiteral("/event.json"), QJsonDocument(json).toJson()))
        return std::nullopt;
    return eventId;
}

void RecordingCrashReporter::start(const CrashReporterOptions &options)
{
    std::lock_guard lock(m_mutex);
    // The first options win, matching the outbox reporter's single start.
    if (!m_options)
        m_options = options;
}

void RecordingCrashReporter::configureScope(const std::function<void(CrashReportScope &scope)> &configure)
{
    std::lock_guard lock(m_mutex);
    configure(m_scope);
}

std::optional<QString> RecordingCrashReporter::capture(const CrashReportEvent &event)
{
    std::lock_guard lock(m_mutex);
    // Checked before anything is recorded, so a simulated failure leaves no event behind.
    if (m_failCapture)
        return std::nullopt;
    const QString eventId = newEventId();
    // Stored under the id that is returned, so a caller can match its result to the entry.
    m_events.push_back({eventId, event, m_scope.attachments()});
    return eventId;
}

std::vector<RecordingCrashReporter::Captured> RecordingCrashReporter::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::vector<CrashReportAttachment> RecordingCrashReporter::scopeAttachments() const
{
    std::lock_guard lock(m_mutex);
    return m_scope.attachments();
}

std::optional<CrashReporterOptions> RecordingCrashReporter::options() const
{
    std::lock_guard lock(m_mutex);
    return m_options;
}

void RecordingCrashReporter::setFailCapture(bool fail)
{
    std::lock_guard lock(m_mutex);
    m_failCapture = fail;
}
