/*
 * Reads, replaces and restores the gamma ramps of displays, once in memory and once through RandR.
 * On Linux the first write to a CRTC saves its earlier ramp in memory and in a file; restoring
 * sends the saved ramps back and deletes that file, and construction does the same with a file
 * left by an earlier run. A watch thread with its own X connection turns RandR events into handler
 * calls posted to the main loop.
 */
#include "Platform/Desktop/DisplayTransferTables.h"
#include "Platform/Desktop/X11Connection.h"

#include "Platform/Runtime/MainLoop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

bool TransferTable::isWellFormed() const
{
    if (red.empty() || green.size() != red.size() || blue.size() != red.size())
        return false;
    for (const std::vector<float> *channel : {&red, &green, &blue}) {
        float previous = 0.0f;
        for (const float value : *channel) {
            // Written as a negated range test so that NaN, for which both comparisons are false,
            // is rejected too.
            if (!(value >= 0.0f && value <= 1.0f) || value < previous)
                return false;
            previous = value;
        }
    }
    return true;
}

TransferTable TransferTable::identity(int size)
{
    TransferTable table;
    std::vector<float> ramp(size_t(std::max(size, 0)));
    // Size 5 gives 0, 0.25, 0.5, 0.75, 1. Size 1 would divide by zero, so its single entry is 0;
    // zero or a negative size gives empty channels.
    for (int i = 0; i < size; ++i)
        ramp[size_t(i)] = size > 1 ? float(i) / float(size - 1) : 0.0f;
    table.red = table.green = table.blue = ramp;
    return table;
}

// Simulated

std::vector<DisplayTransferTables::DisplayId> SimulatedDisplayTransferTables::activeDisplays(int maxDisplays) const
{
    std::vector<DisplayId> ids;
    for (const Display &display : m_displays) {
        if (int(ids.size()) >= maxDisplays)
            break;
        ids.push_back(display.id);
    }
    return ids;
}

int SimulatedDisplayTransferTables::tableSize(DisplayId display) const
{
    const Display *d = find(display);
    return d ? d->system.size() : 0;
}

std::optional<TransferTable> SimulatedDisplayTransferTables::readTable(DisplayId display) const
{
    // The unreadable flag affects this method alone: writes still succeed, and currentTable still
    // shows the stored values.
    const Display *d = find(display);
    if (!d || d->unreadable)
        return std::nullopt;
    return d->current;
}

bool SimulatedDisplayTransferTables::writeTable(DisplayId display, const TransferTable &table)
{
    Display *d = find(display);
    // Refused writes return before the counter, so the write count covers installed tables only.
    if (!d || table.size() != d->system.size())
        return false;
    d->current = table;
    ++m_writes;
    return true;
}

void SimulatedDisplayTransferTables::restoreSystemSettings()
{
    // Counts the call itself, even when there are no displays to reset.
    ++m_restores;
    for (Display &display : m_displays)
        display.current = display.system;
}

void SimulatedDisplayTransferTables::setReconfigurationHandler(ReconfigurationHandler handler)
{
    m_handler = std::move(handler);
}

void SimulatedDisplayTransferTables::addDisplay(DisplayId display, TransferTable systemTable)
{
    // Keeps ids unique, which find relies on. Adding a known id again resets its tables and flag
    // and moves it to the end of the order.
    removeDisplay(display);
    m_displays.push_back({display, systemTable, systemTable, false});
}

void SimulatedDisplayTransferTables::removeDisplay(DisplayId display)
{
    std::erase_if(m_displays, [display](const Display &d) { return d.id == display; });
}

void SimulatedDisplayTransferTables::setUnreadable(DisplayId display, bool unreadable)
{
    if (Display *d = find(display))
        d->unreadable = unreadable;
}

void SimulatedDisplayTransferTables::setCurrentTable(DisplayId display, TransferTable table)
{
    if (Display *d = find(display))
        d->current = std::move(table);
}

void SimulatedDisplayTransferTables::reconfigure(DisplayId display, quint32 flags)
{
    // Calls the handler directly, before this method returns, whereas the Linux class posts its
    // notices to the main loop.
    if (m_handler)
        m_handler(display, flags);
}

std::optional<TransferTable> SimulatedDisplayTransferTables::currentTable(DisplayId display) const
{
    const Display *d = find(display);
    return d ? std::optional<TransferTable>(d->current) : std::nullopt;
}

// The pointer leads into the vector, so it holds only until a display is added or removed.
const SimulatedDisplayTransferTables::Display *SimulatedDisplayTransferTables::find(DisplayId display) const
{
    const auto it =
        std::find_if(m_displays.begin(), m_displays.end(), [display](const Display &d) { return d.id == display; });
    return it == m_displays.end() ? nullptr : &*it;
}

SimulatedDisplayTransferTables::Display *SimulatedDisplayTransferTables::find(DisplayId display)
{
    // Shares the const search. Casting const away is sound because this overload runs on a
    // non-const object.
    return const_cast<Display *>(std::as_const(*this).find(display));
}

// Linux

namespace {

QJsonArray channelJson(const std::vector<float> &channel)
{
    QJsonArray array;
    for (const float value : channel)
        array.append(double(value));
    return array;
}

// None unless an array of levels from 0 to 1.
std::optional<std::vector<float>> channelFromJson(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    std::vector<float> channel;
    for (const QJsonValue &entry : value.toArray()) {
        // A non-number becomes -1 and fails the range test. An empty array passes here; the caller
        // rejects it.
        const double level = entry.toDouble(-1.0);
        if (!entry.isDouble() || !(level >= 0.0 && level <= 1.0))
            return std::nullopt;
        channel.push_back(float(level));
    }
    return channel;
}

// The saved tables by CRTC; none when the file is damaged anywhere.
std::optional<std::map<quint32, TransferTable>> savedTablesFromJson(const QByteArray &bytes)
{
    // One bad entry discards the whole file, so a restore never works from part of it. An empty
    // "crtcs" object is valid and gives an empty map.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue crtcs = document.object().value(QStringLiteral("crtcs"));
    if (!crtcs.isObject())
        return std::nullopt;
    std::map<quint32, TransferTable> tables;
    const QJsonObject displays = crtcs.toObject();
    for (auto it = displays.begin(); it != displays.end(); ++it) {
        bool ok = false;
        // Keys are CRTC ids in decimal, as writeSavedFile writes them; text that is not an
        // unsigned 32-bit number marks the file as damaged.
        const quint32 display = it.key().toUInt(&ok);
        if (!ok || !it.value().isObject())
            return std::nullopt;
        const QJsonObject channels = it.value().toObject();
        const auto red = channelFromJson(channels.value(QStringLiteral("red")));
        const auto green = channelFromJson(channels.value(QStringLiteral("green")));
        const auto blue = channelFromJson(channels.value(QStringLiteral("blue")));
        if (!red || !green || !blue || red->empty() || green->size() != red->size() || blue->size() != red->size())
            return std::nullopt;
        tables[display] = TransferTable{*red, *green, *blue};
    }
    return tables;
}

// True when the file's bytes reached the disk.
bool writeWhole(int fd, const QByteArray &bytes)
{
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. An
    // interrupted call is retried; any other error, or no progress, fails.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return ::fsync(fd) == 0;
}

// Makes a display name usable as part of one file name: ":0.0" becomes "_0_0", and a slash cannot
// add a folder.
QString fileSafe(QString name)
{
    for (QChar &c : name)
        if (!c.isLetterOrNumber())
            c = QLatin1Char('_');
    return name;
}

} // namespace

// The display's connection with RandR 1.3 asked for; no root without RandR.
struct LinuxDisplayTransferTables::Connection : X11Connection {
    explicit Connection(const QString &displayName) : X11Connection(displayName)
    {
        if (!connection)
            return;
        // This reply belongs to xcb's own cache and must not be freed, unlike the version reply
        // below.
        const xcb_query_extension_reply_t *randr = xcb_get_extension_data(connection, &xcb_randr_id);
        if (!randr || !randr->present) {
            root = 0;
            return;
        }
        // The server assigns event numbers to extensions at run time, so RandR events can be
        // recognised only relative to this base.
        randrEventBase = randr->first_event;
        // The server has to be told which version the client speaks; the current-resources request
        // used by activeDisplays came with 1.3. The reply's content is not needed, but waiting for
        // it completes the exchange.
        free(xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 3), nullptr));
    }

    uint8_t randrEventBase = 0;
};

struct LinuxDisplayTransferTables::Watch {
    ~Watch()
    {
        // The thread sleeps in poll without a timeout, so writing to the eventfd is what wakes it
        // to stop. It must be joined before the descriptor is closed and before the connection
        // member is destroyed, since it uses both.
        if (thread.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(stopFd, &one, sizeof one);
            thread.join();
        }
        if (stopFd >= 0)
            ::close(stopFd);
    }
    std::unique_ptr<Connection> connection;
    int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::thread thread;
};

LinuxDisplayTransferTables::LinuxDisplayTransferTables(MainLoop &mainLoop, QString displayName, QString runtimeFolder)
    : m_mainLoop(mainLoop), m_connection(std::make_unique<Connection>(displayName)), m_displayName(displayName)
{
    if (runtimeFolder.isEmpty())
        runtimeFolder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The file name carries the display's name, so runs on different displays do not overwrite
    // each other's saved tables. With no runtime folder the path stays empty and the tables are
    // kept in memory only.
    const QString display = displayName.isEmpty() ? qEnvironmentVariable("DISPLAY") : displayName;
    if (!runtimeFolder.isEmpty())
        m_savedFile =
            QDir(runtimeFolder).filePath(QStringLiteral("dorv-display-tables-%1.json").arg(fileSafe(display)));
    // Runs before this object can write a table, so what a later write saves is the restored ramp
    // and not one left by an earlier run. Without an X display the file stays for a later run.
    if (isAvailable())
        restoreFromFile();
}

// Does not restore the ramps; a caller that wants that calls restoreSystemSettings first. Clearing
// the flag silences notices already posted to the main loop, and resetting the watch joins its
// thread while the members it uses still exist.
LinuxDisplayTransferTables::~LinuxDisplayTransferTables()
{
    *m_alive = false;
    m_watch.reset();
}

bool LinuxDisplayTransferTables::isAvailable() const
{
    return m_connection->isOpen();
}

std::vector<DisplayTransferTables::DisplayId> LinuxDisplayTransferTables::activeDisplays(int maxDisplays) const
{
    std::vector<DisplayId> ids;
    if (!isAvailable())
        return ids;
    xcb_connection_t *c = m_connection->connection;
    auto *resources = xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, m_connection->root), nullptr);
    if (!resources)
        return ids;
    // The array lies inside the reply, so the reply is freed only after the loop.
    const xcb_randr_crtc_t *crtcs = xcb_randr_get_screen_resources_current_crtcs(resources);
    const int count = xcb_randr_get_screen_resources_current_crtcs_length(resources);
    for (int i = 0; i < count && int(ids.size()) < maxDisplays; ++i) {
        auto *info = xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, crtcs[i], resources->config_timestamp),
                                                   nullptr);
        // A CRTC without a mode or an output shows nothing and is left out. The status differs
        // from success when the configuration changed after the resources were fetched.
        if (info && info->status == XCB_RANDR_SET_CONFIG_SUCCESS && info->mode != XCB_NONE && info->num_outputs > 0)
            ids.push_back(crtcs[i]);
        free(info);
    }
    free(resources);
    return ids;
}

int LinuxDisplayTransferTables::tableSize(DisplayId display) const
{
    if (!isAvailable())
        return 0;
    xcb_connection_t *c = m_connection->connection;
    auto *reply = xcb_randr_get_crtc_gamma_size_reply(c, xcb_randr_get_crtc_gamma_size(c, display), nullptr);
    const int size = reply ? reply->size : 0;
    free(reply);
    return size;
}

std::optional<TransferTable> LinuxDisplayTransferTables::readTable(DisplayId display) const
{
    if (!isAvailable())
        return std::nullopt;
    xcb_connection_t *c = m_connection->connection;
    auto *reply = xcb_randr_get_crtc_gamma_reply(c, xcb_randr_get_crtc_gamma(c, display), nullptr);
    if (!reply)
        return std::nullopt;
    // Maps 0 to 65535 onto 0 to 1. A float has enough precision for each 16-bit level to come back
    // unchanged when written: 32768 reads as about 0.500008 and rounds to 32768 again.
    const auto convert = [](const uint16_t *values, int length) {
        std::vector<float> channel(size_t(std::max(length, 0)));
        for (int i = 0; i < length; ++i)
            channel[size_t(i)] = float(values[i]) / 65535.0f;
        return channel;
    };
    TransferTable table;
    table.red = convert(xcb_randr_get_crtc_gamma_red(reply), xcb_randr_get_crtc_gamma_red_length(reply));
    table.green = convert(xcb_randr_get_crtc_gamma_green(reply), xcb_randr_get_crtc_gamma_green_length(reply));
    table.blue = convert(xcb_randr_get_crtc_gamma_blue(reply), xcb_randr_get_crtc_gamma_blue_length(reply));
    free(reply);
    // Callers can rely on a returned table having three channels of one size, above zero.
    if (table.red.empty() || table.green.size() != table.red.size() || table.blue.size() != table.red.size())
        return std::nullopt;
    return table;
}

bool LinuxDisplayTransferTables::writeTable(DisplayId display, const TransferTable &table)
{
    // The size must match the CRTC's ramp exactly; nothing is resampled. Values are not checked
    // here, and the conversion below clamps them to 0 to 1.
    if (!isAvailable() || table.size() == 0 || table.green.size() != table.red.size() ||
        table.blue.size() != table.red.size() || table.size() != tableSize(display))
        return false;
    // Has to come before the request: afterwards a read would return this program's own ramp and
    // the original would be lost.
    saveBeforeFirstWrite(display);
    const auto convert = [](const std::vector<float> &channel) {
        std::vector<uint16_t> values(channel.size());
        // Rounds to the nearest level: 0.5 becomes 32767.5 and is sent as 32768.
        for (size_t i = 0; i < channel.size(); ++i)
            values[i] = uint16_t(std::lround(std::clamp(double(channel[i]), 0.0, 1.0) * 65535.0));
        return values;
    };
    const std::vector<uint16_t> red = convert(table.red), green = convert(table.green), blue = convert(table.blue);
    xcb_connection_t *c = m_connection->connection;
    // The checked form waits for the server's verdict, so a refused ramp comes back as false
    // instead of as a later error event.
    xcb_generic_error_t *error = xcb_request_check(
        c, xcb_randr_set_crtc_gamma_checked(c, display, uint16_t(red.size()), red.data(), green.data(), blue.data()));
    const bool ok = !error;
    free(error);
    return ok;
}

void LinuxDisplayTransferTables::restoreSystemSettings()
{
    if (isAvailable()) {
        xcb_connection_t *c = m_connection->connection;
        for (const auto &[display, table] : m_saved) {
            // A CRTC may be gone or have another ramp size since the table was saved, above all
            // when it comes from an earlier run's file. Such a table is skipped, and the others
            // still go back.
            const size_t size = size_t(tableSize(display));
            if (size == 0 || table.red.size() != size || table.green.size() != size || table.blue.size() != size)
                continue;
            std::vector<uint16_t> channels[3];
            const std::vector<float> *sources[3] = {&table.red, &table.green, &table.blue};
            for (int k = 0; k < 3; ++k)
                for (const float value : *sources[k])
                    channels[k].push_back(uint16_t(std::lround(std::clamp(double(value), 0.0, 1.0) * 65535.0)));
            free(xcb_request_check(c, xcb_randr_set_crtc_gamma_checked(c, display, uint16_t(channels[0].size()),
                                                                       channels[0].data(), channels[1].data(),
                                                                       channels[2].data())));
        }
    }
    // With the map empty, the next write to a CRTC saves its ramp afresh. The file goes after the
    // ramps are sent, so a run that ends midway leaves it for the next construction.
    m_saved.clear();
    if (!m_savedFile.isEmpty())
        QFile::remove(m_savedFile);
}

void LinuxDisplayTransferTables::setReconfigurationHandler(ReconfigurationHandler handler)
{
    // Joins the previous thread before anything else, so two watches never run together. If the
    // new connection cannot be opened, no watch remains.
    m_watch.reset();
    if (!handler)
        return;
    auto watch = std::make_unique<Watch>();
    // The thread reads events from a connection of its own, apart from the one used for gamma
    // requests.
    watch->connection = std::make_unique<Connection>(m_displayName);
    if (!watch->connection->isOpen())
        return;
    Connection &connection = *watch->connection;
    xcb_randr_select_input(connection.connection, connection.root,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    // xcb buffers requests, and the thread only waits for input; without the flush the selection
    // might never reach the server.
    xcb_flush(connection.connection);
    // Shared with each posted call, so the handler outlives the watch for as long as a call is
    // still queued.
    auto shared = std::make_shared<ReconfigurationHandler>(std::move(handler));
    // The captured references stay valid because Watch joins the thread before its connection
    // goes. Moving the watch into the member below does not move the connection, which lives on
    // the heap.
    watch->thread = std::thread([this, &connection, stopFd = watch->stopFd, shared, alive = m_alive] {
        xcb_connection_t *c = connection.connection;
        for (;;) {
            pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {stopFd, POLLIN, 0}};
            // An interrupted poll falls through with no descriptor marked ready, finds at most
            // events already queued, and waits again.
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if ((fds[1].revents & POLLIN) || xcb_connection_has_error(c))
                return;
            // Empties the queue before polling again: one read from the socket can bring in
            // several events, and those already queued would not make it readable.
            while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
                // The top bit marks events sent by another client; without it the type compares
                // equal either way.
                const int type = event->response_type & 0x7f;
                std::optional<DisplayId> display;
                if (type == connection.randrEventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY) {
                    // A screen change names no CRTC, so it is reported as display 0.
                    display = 0;
                } else if (type == connection.randrEventBase + XCB_RANDR_NOTIFY) {
                    // The subcode tells which member of the union is filled, so it is tested
                    // before either CRTC is read. An output that drives nothing reports CRTC 0.
                    const auto *notify = reinterpret_cast<xcb_randr_notify_event_t *>(event);
                    if (notify->subCode == XCB_RANDR_NOTIFY_CRTC_CHANGE)
                        display = notify->u.cc.crtc;
                    else if (notify->subCode == XCB_RANDR_NOTIFY_OUTPUT_CHANGE)
                        display = notify->u.oc.crtc;
                }
                // The id has been copied out by now; the posted call does not touch the event.
                free(event);
                if (display)
                    m_mainLoop.post([shared, alive, id = *display] {
                        // Checked when the call runs, not when it is posted, since the object may
                        // be destroyed in between. The flags are 0, so this class never sends the
                        // begin-configuration notice.
                        if (*alive)
                            (*shared)(id, 0);
                    });
            }
        }
    });
    m_watch = std::move(watch);
}

void LinuxDisplayTransferTables::saveBeforeFirstWrite(DisplayId display)
{
    // Only the ramp from before the first write counts; a later read would return what this
    // program installed.
    if (m_saved.count(display))
        return;
    const std::optional<TransferTable> table = readTable(display);
    if (!table)
        return;
    m_saved[display] = *table;
    // Rewrites the file with the tables of each CRTC saved so far, before the new ramp is sent.
    writeSavedFile();
}

void LinuxDisplayTransferTables::writeSavedFile() const
{
    if (m_savedFile.isEmpty())
        return;
    // The shape savedTablesFromJson reads back:
    // {"crtcs":{"63":{"red":[0,1],"green":[0,1],"blue":[0,1]}}} for a CRTC 63 with two entries per
    // channel.
    QJsonObject displays;
    for (const auto &[display, table] : m_saved)
        displays.insert(QString::number(display), QJsonObject{{QStringLiteral("red"), channelJson(table.red)},
                                                              {QStringLiteral("green"), channelJson(table.green)},
                                                              {QStringLiteral("blue"), channelJson(table.blue)}});
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{QStringLiteral("crtcs"), displays}}).toJson(QJsonDocument::Compact);
    // Written beside, on the disk before it is renamed over the old one, created 0600 from the start.
    const QByteArray target = m_savedFile.toLocal8Bit();
    // In the same folder as the target, because rename replaces a file in one step only within a
    // file system. A reader finds the old content or the new, not a part.
    const QByteArray temporary = target + ".new";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const bool written = writeWhole(fd, bytes);
    // The rename happens only after the write, the sync and the close succeeded. On a failure the
    // temporary file is removed and the previous saved file stays as it was.
    if (::close(fd) != 0 || !written || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return;
    }
    // Syncing the folder makes the rename itself durable; syncing the file covered only its
    // content.
    const int folder = ::open(QFileInfo(m_savedFile).absolutePath().toLocal8Bit().constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

void LinuxDisplayTransferTables::restoreFromFile()
{
    if (m_savedFile.isEmpty())
        return;
    QFile file(m_savedFile);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    file.close();
    const std::optional<std::map<DisplayId, TransferTable>> saved = savedTablesFromJson(bytes);
    if (!saved) {
        // Nothing of a damaged file reaches the displays; it is kept aside, where this run's own
        // saves do not replace it.
        const QString aside = m_savedFile + QStringLiteral(".damaged");
        // QFile::rename does not overwrite, so an older damaged file has to go first; only the
        // latest one is kept.
        QFile::remove(aside);
        QFile::rename(m_savedFile, aside);
        return;
    }
    // restoreSystemSettings works from this map, then empties it and deletes the file, so the new
    // run starts with nothing saved.
    m_saved = *saved;
    restoreSystemSettings();
}
