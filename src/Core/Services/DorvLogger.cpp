/*
 * Puts a pipe in the place of standard output and lets a reader thread copy what arrives to the
 * output saved beforehand. While capture runs, the thread also decodes each chunk, cuts it into
 * lines, picks a category and posts the line to the main loop, which appends it to a bounded list.
 * The decoder and the splitter belong to the thread and hold what one read leaves unfinished for
 * the next. Restoring must flush and redirect standard output first and stop the reader last, or
 * late output would be stranded in the pipe.
 */
#include "Core/Services/DorvLogger.h"

#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"

#include <QCoreApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QStringDecoder>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Where an unfinished multi-byte sequence starts at the end of the bytes; their size when
// the bytes end on a character boundary (or on bytes the decoder will reject anyway).
qsizetype incompleteTailStart(const QByteArray &bytes)
{
    const qsizetype size = bytes.size();
    // Three bytes back are enough, because a UTF-8 character has at most four. For 41 E2 82 the
    // scan passes the continuation byte 82 and stops at E2, which needs three bytes but has two,
    // so the tail starts at index 1.
    for (qsizetype i = size - 1; i >= 0 && i >= size - 3; --i) {
        const auto byte = quint8(bytes[i]);
        if ((byte & 0xC0) == 0x80)
            continue;
        // An ASCII byte is complete by itself, and one from F8 up cannot start a character, so
        // nothing is worth holding back.
        if (byte < 0xC0 || byte >= 0xF8)
            return size;
        const qsizetype needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        return size - i < needed ? i : size;
    }
    return size;
}

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    // Stateless makes each call stand alone: a broken sequence counts as an error now instead of
    // being kept inside the decoder. ConvertInitialBom keeps a leading byte order mark as a
    // character, since a chunk may start anywhere in the stream.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

void closeIfOpen(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace

std::optional<QString> Utf8ChunkDecoder::decode(const QByteArray &chunk)
{
    // Remembered before the pending bytes are cleared, because only a failure with carried bytes
    // in front justifies a second attempt with the chunk alone.
    const bool carried = !m_pending.isEmpty();
    QByteArray bytes = m_pending + chunk;
    m_pending.clear();
    qsizetype cut = incompleteTailStart(bytes);
    std::optional<QString> text = strictUtf8(bytes.left(cut));
    if (!text && carried) {
        // The carried bytes did not complete a character: drop them, not the new chunk.
        bytes = chunk;
        cut = incompleteTailStart(bytes);
        text = strictUtf8(bytes.left(cut));
    }
    // At most three bytes remain here. They are kept even when the text before them was invalid,
    // so the next chunk can still complete its first character.
    m_pending = bytes.mid(cut);
    return text;
}

// Owns the three descriptors and the thread that uses them. The destructor also serves a
// half-finished startCapture, which is why unset descriptors are -1 and the thread may not have
// been started.
struct DorvLogger::Capture {
    int savedStdout = -1;
    int readEnd = -1;
    int wake = -1;
    std::thread reader;

    // Stops the reader once it has passed on what is still in the pipe.
    ~Capture()
    {
        if (reader.joinable()) {
            const quint64 one = 1;
            const ssize_t written = ::write(wake, &one, sizeof one);
            (void)written;
            // The reader uses all three descriptors, so they may be closed only after it has
            // ended.
            reader.join();
        }
        closeIfOpen(readEnd);
        closeIfOpen(wake);
        closeIfOpen(savedStdout);
    }

    static void run(int readEnd, int savedStdout, int wake, MainLoop *mainLoop, QPointer<DorvLogger> logger);
};

QStringList LogLineSplitter::push(const QString &text)
{
    QStringList lines;
    // With "ab" pending, the text "c\n\nde" gives the single line "abc": the blank line is skipped
    // and "de" waits for a later call.
    m_pending += text;
    qsizetype start = 0;
    for (qsizetype end = m_pending.indexOf(QLatin1Char('\n')); end >= 0;
         end = m_pending.indexOf(QLatin1Char('\n'), start)) {
        const QString line = m_pending.mid(start, end - start).trimmed();
        if (!line.isEmpty())
            lines.append(line);
        start = end + 1;
    }
    // Removes all finished lines at once; without a line feed, start is still 0 and nothing is
    // removed.
    m_pending.remove(0, start);
    return lines;
}

void DorvLogger::Capture::run(int readEnd, int savedStdout, int wake, MainLoop *mainLoop, QPointer<DorvLogger> logger)
{
    Utf8ChunkDecoder decoder;
    LogLineSplitter lines;
    std::vector<char> buffer(64 * 1024);
    bool stopping = false;
    // The category is worked out on the reader thread, but the logger is touched only on the main
    // loop, where the QPointer tells whether it still exists.
    const auto post = [mainLoop, logger](const QString &text) {
        mainLoop->post([logger, message = text, category = categorize(text)] {
            if (logger)
                logger->append(message, category);
        });
    };
    for (;;) {
        if (!stopping) {
            pollfd fds[2] = {{readEnd, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // On the way out, what is still in the pipe is passed on but not listed.
            stopping = fds[1].revents & POLLIN;
            // A hang-up or an error also leads to the read, whose result then ends the loop. When
            // stopping has just been set, this test is skipped and the pipe is drained without
            // polling again.
            if (!stopping && !(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
        }
        const ssize_t count = ::read(readEnd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        // The read end does not block, so an empty pipe gives EAGAIN. During capture that means
        // going back to poll; while stopping it falls through to the return below and marks the
        // end of the drain.
        if (count < 0 && errno == EAGAIN && !stopping)
            continue;
        if (count <= 0)
            return;
        // Passed on before any text work; a failed or short write is not retried.
        const ssize_t written = ::write(savedStdout, buffer.data(), size_t(count));
        (void)written;
        if (stopping)
            continue;
        for (const QString &line : entryTexts(decoder, lines, QByteArray(buffer.data(), count)))
            post(line);
    }
}

DorvLogger::DorvLogger(MainLoop &mainLoop, Clock &clock, QObject *parent)
    : QObject(parent), m_mainLoop(mainLoop), m_clock(clock)
{
}

DorvLogger::~DorvLogger()
{
    restoreOutput();
}

void DorvLogger::restoreOutput()
{
    if (!m_capture)
        return;
    // Text still in the stdio buffer has to enter the pipe while descriptor 1 points there.
    // Descriptor 1 is then switched back before the reader is stopped, so nothing printed later
    // lands in a pipe that is no longer read. A second call finds no capture and returns, which
    // lets the destructor and both exit hooks call this.
    std::fflush(stdout);
    ::dup2(m_capture->savedStdout, STDOUT_FILENO);
    // Waits for the reader to hand the pipe's last lines to the starting output, however slowly
    // that is read.
    m_capture.reset();
    m_originalStdout = -1;
    m_hasPipe = false;
}

namespace {

// Lets the exit handler reach the logger: std::atexit takes a plain function, so its lambda cannot
// capture anything.
DorvLogger *sharedLogger = nullptr;

} // namespace

DorvLogger &DorvLogger::shared()
{
    static DorvLogger *logger = [] {
        PlatformServices &services = PlatformServices::defaults();
        auto *made = new DorvLogger(*services.mainLoop, *services.clock);
        made->startCapture();
        // The shared logger is never destroyed: without these, the last lines printed before the
        // process ends would die in the pipe with the reader.
        sharedLogger = made;
        // When the logger is made before the application object, only the exit handler below
        // restores the output.
        if (QCoreApplication *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, made, &DorvLogger::restoreOutput);
        std::atexit([] { sharedLogger->restoreOutput(); });
        return made;
    }();
    return *logger;
}

void DorvLogger::startCapture()
{
    if (m_capture)
        return;
    // A write whose reader has gone away fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    auto capture = std::make_unique<Capture>();
    // The duplicate keeps the starting output reachable once descriptor 1 is replaced, and
    // close-on-exec keeps it out of programs this process launches.
    capture->savedStdout = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (capture->savedStdout < 0)
        return;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    capture->readEnd = ends[0];
    const int writeEnd = ends[1];
    // After the redirection descriptor 1 is itself a write end, so this extra one is closed on
    // every way out. Left open, it would keep the pipe from ever reporting its end.
    const auto closeWriteEnd = qScopeGuard([writeEnd] { ::close(writeEnd); });
    capture->wake = ::eventfd(0, EFD_CLOEXEC);
    if (capture->wake < 0)
        return;
    ::fcntl(capture->readEnd, F_SETFL, ::fcntl(capture->readEnd, F_GETFL) | O_NONBLOCK);
    // The reader starts before the redirection, so the pipe is being emptied by the time output
    // reaches it. If no thread can be created, standard output has not been touched yet.
    try {
        capture->reader = std::thread(&Capture::run, capture->readEnd, capture->savedStdout, capture->wake, &m_mainLoop,
                                      QPointer<DorvLogger>(this));
    } catch (const std::system_error &) {
        return;
    }
    // Text buffered so far goes to the starting output rather than into the pipe.
    std::fflush(stdout);
    if (::dup2(writeEnd, STDOUT_FILENO) < 0)
        return;
    // Output to a pipe is normally buffered in blocks; line buffering hands over each line as soon
    // as it ends.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    const int saved = capture->savedStdout;
    m_capture = std::move(capture);

    // Both values change on the main loop, so originalStdout() stays -1 and hasPipe() false until
    // this has run, although capture is already active.
    m_mainLoop.post([self = QPointer<DorvLogger>(this), saved] {
        if (!self)
            return;
        self->m_originalStdout = saved;
        self->m_hasPipe = true;
    });
}

void DorvLogger::setEntries(const QList<LogEntry> &entries)
{
    m_entries = entries;
    // The oldest entries go first: from a list of 1002, the first two are dropped.
    if (m_entries.size() > m_maxEntries)
        m_entries.remove(0, m_entries.size() - m_maxEntries);
    emit entriesChanged();
}

void DorvLogger::addEntry(const LogEntry &entry)
{
    m_entries.append(entry);
    if (m_entries.size() > m_maxEntries)
        m_entries.remove(0, m_entries.size() - m_maxEntries);
    emit entriesChanged();
}

void DorvLogger::append(const QString &message, const QString &category)
{
    // The time is that of the append on the main loop, which can be later than the moment the line
    // was printed.
    addEntry(LogEntry{QUuid::createUuid(), m_clock.now(), message, category});
}

QString DorvLogger::exportText() const
{
    // The zone is read once per export, so all lines use the same one, as in "[14:03:07.250]
    // [Auth] text".
    const QTimeZone zone = m_clock.timeZone();
    QStringList lines;
    lines.reserve(m_entries.size());
    for (const LogEntry &entry : m_entries)
        lines.append(QStringLiteral("[") + entry.timestamp.toTimeZone(zone).toString(QStringLiteral("HH:mm:ss.zzz")) +
                     QStringLiteral("] [") + entry.category + QStringLiteral("] ") + entry.message);
    return lines.join(QLatin1Char('\n'));
}

QString DorvLogger::categorize(const QString &text)
{
    struct Rule {
        const char *marker;
        const char *category;
    };
    // The first rule that holds decides.
    static const Rule containing[] = {
        {"[DorvScreen]", "Screen"}, {"DorvScreen:", "Screen"},    {"[DorvInput]", "Input"},
        {"DorvInput:", "Input"},    {"[DorvSharing]", "Sharing"}, {"DorvSharing:", "Sharing"},
        {"[DorvNoise]", "Noise"},   {"DorvNoise:", "Noise"},      {"[MacSchedule]", "Schedule"},
        {"Schedule:", "Schedule"},  {"Firebase", "Auth"},         {"Auth", "Auth"},
        {"Error", "Error"},         {"error", "Error"},           {"failed", "Error"},
    };
    // Matching is case-sensitive and the order matters: "Firebase error" becomes Auth, because
    // that marker stands before "error" in the table.
    for (const Rule &rule : containing)
        if (text.contains(QLatin1String(rule.marker)))
            return QLatin1String(rule.category);
    // Looked at only after the table, so a line that starts with one of these symbols but contains
    // "failed" is still an Error.
    static const QString starting[] = {QStringLiteral("\u2705"), QString::fromUcs4(U"\U0001F53C"),
                                       QString::fromUcs4(U"\U0001F53D")};
    for (const QString &marker : starting)
        if (text.startsWith(marker))
            return QStringLiteral("App");
    return QStringLiteral("General");
}

QStringList DorvLogger::entryTexts(Utf8ChunkDecoder &decoder, LogLineSplitter &lines, const QByteArray &chunk)
{
    // The decoder and the splitter must be the same objects for all chunks of a stream, in order.
    // A chunk that cannot be decoded adds no lines and leaves the splitter's unfinished line
    // waiting.
    const auto text = decoder.decode(chunk);
    if (!text)
        return {};
    return lines.push(*text);
}
