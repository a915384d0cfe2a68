/*
 * Relays framed JSON messages between the browser's two descriptors and a local socket, in one
 * thread around one poll loop. Bytes from each side gather in a buffer, are cut into frames,
 * checked, and passed on. Losing the socket is not the end: the loop connects again and first
 * sends the browser's last hello. The browser going away ends the run with 0; a broken frame from
 * it or a failed poll ends it with 1.
 */
#include "Platform/Browser/BrowserHost.h"

#include "Platform/Browser/BrowserProtocol.h"
#include "Platform/System/UnixSocket.h"

#include <QFile>
#include <QJsonObject>
#include <cerrno>
#include <optional>
#include <poll.h>
#include <unistd.h>

using namespace BrowserProtocol;

namespace {

// write may take only part of the bytes: if 60 of 100 go out, the next call starts at offset 60
// with 40 left. An interrupted call is repeated.
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

void hostLog(const QString &line)
{
    const QByteArray bytes = QStringLiteral("[BrowserHost] %1\n").arg(line).toUtf8();
    // The result is ignored: a log line that cannot be written must not stop the relay.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, bytes.constData(), bytes.size());
}

} // namespace

int runBrowserHost(int input, int output, const QString &socketPath, std::chrono::milliseconds retry,
                   qsizetype pendingBytes)
{
    const QByteArray path = QFile::encodeName(socketPath);
    int dorv = -1;
    QByteArray fromBrowser;
    QByteArray fromDorv;
    QByteArray toDorv;
    std::optional<QByteArray> hello;
    bool told = false;

    const auto toBrowser = [output](const QJsonObject &message) { return writeAll(output, frame(message)); };
    // Both buffers go with the connection, since half a frame of the old one would garble the
    // first frame of the next. The hello stays for the reconnect.
    const auto disconnect = [&] {
        if (dorv >= 0)
            UnixSocket::closeSocket(dorv);
        dorv = -1;
        fromDorv.clear();
        toDorv.clear();
    };
    // Queues a message for Dorv; a Dorv that stopped reading is let go of, and tried again later.
    const auto toDorvQueued = [&](const QByteArray &payload) {
        const QByteArray bytes = frame(payload);
        // With a limit of 1000 and 900 bytes queued, a frame of 150 makes 1050: the connection,
        // the queue and this message are all dropped.
        if (toDorv.size() + bytes.size() > pendingBytes) {
            hostLog(QStringLiteral("Dorv stopped reading: connecting again"));
            disconnect();
            return;
        }
        toDorv += bytes;
    };
    const auto tryConnect = [&] {
        const UnixSocket::Connection connection = UnixSocket::connectTo(path);
        // Checked before dorv is set, so nothing, not even the hello, is sent to such a socket.
        if (connection.fd >= 0 && !UnixSocket::peerIsThisUser(connection.fd)) {
            hostLog(QStringLiteral("refused a socket of another user"));
            UnixSocket::closeSocket(connection.fd);
            return;
        }
        dorv = connection.fd;
        if (dorv >= 0 && hello)
            toDorvQueued(*hello);
    };

    tryConnect();
    for (;;) {
        // told is the connection state the browser last heard. Nothing is reported before its
        // first hello, then each change once.
        if (hello && told != (dorv >= 0)) {
            told = dorv >= 0;
            if (!toBrowser(statusMessage(told)))
                return 0;
        }
        // POLLOUT is asked for only while bytes are queued: an idle socket is nearly always
        // writable, and poll would return at once, over and over.
        pollfd fds[2] = {{input, POLLIN, 0}, {dorv, short(POLLIN | (toDorv.isEmpty() ? 0 : POLLOUT)), 0}};
        // While connected there is nothing to retry, so the wait has no limit.
        const int timeout = dorv >= 0 ? -1 : int(retry.count());
        const int ready = ::poll(fds, dorv >= 0 ? 2 : 1, timeout);
        if (ready < 0 && errno != EINTR)
            return 1;
        if (ready == 0 && dorv < 0) {
            tryConnect();
            continue;
        }
        // A hangup counts as well as data, so that read can report the end of the input.
        if (fds[0].revents) {
            char buffer[65536];
            const ssize_t got = ::read(input, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                // The browser closed the port: a message it left half written is a broken one.
                if (!fromBrowser.isEmpty()) {
                    hostLog(describe(Error::truncated));
                    disconnect();
                    return 1;
                }
                disconnect();
                return 0;
            }
            fromBrowser.append(buffer, got);
            // One read can bring several frames or part of one; an unfinished rest stays in the
            // buffer for the next read.
            for (;;) {
                Error error = Error::none;
                const auto payload = takeFrame(fromBrowser, error);
                if (!payload) {
                    // After a framing error the start of the next frame is unknown, so the run
                    // ends. A bad message in a whole frame, further down, is only answered with an
                    // error and skipped.
                    if (error != Error::none) {
                        hostLog(describe(error));
                        toBrowser(errorMessage(describe(error)));
                        disconnect();
                        return 1;
                    }
                    break;
                }
                const auto message = parse(*payload, error);
                if (message)
                    error = checkFromExtension(*message);
                if (error != Error::none) {
                    hostLog(describe(error));
                    if (!toBrowser(errorMessage(describe(error))))
                        return 0;
                    continue;
                }
                if (message->value(QLatin1String("type")).toString() == QLatin1String("hello")) {
                    hello = *payload;
                    // The opposite of the present state, so that the check at the top of the loop
                    // sees a difference and answers a repeated hello too.
                    told = !(dorv >= 0);
                }
                // Without a connection the message is dropped; only a hello outlives that, through
                // tryConnect.
                if (dorv >= 0)
                    toDorvQueued(*payload);
            }
        }
        // The browser part may have disconnected since the poll, and then fds[1] speaks of a
        // closed socket.
        if (dorv < 0)
            continue;
        bool broken = false;
        if (fds[1].revents & POLLOUT) {
            const ssize_t sent = UnixSocket::sendSome(dorv, toDorv.constData(), size_t(toDorv.size()));
            // A partial send leaves the rest queued for the next POLLOUT; EAGAIN only means to try
            // later.
            if (sent > 0)
                toDorv.remove(0, sent);
            else if (sent < 0 && errno != EAGAIN)
                broken = true;
        }
        if (!broken && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[65536];
            const ssize_t got = UnixSocket::receiveSome(dorv, buffer, sizeof buffer);
            if (got > 0)
                fromDorv.append(buffer, got);
            else if (got == 0 || errno != EAGAIN)
                broken = true;
            // Runs even when the socket has just closed, so whole frames that came before the end
            // still reach the browser.
            for (;;) {
                Error error = Error::none;
                const auto payload = takeFrame(fromDorv, error);
                if (!payload) {
                    // A framing error here costs only the connection, and disconnect clears the
                    // bad bytes.
                    broken = broken || error != Error::none;
                    break;
                }
                const auto message = parse(*payload, error);
                if (message)
                    error = checkFromDorv(*message);
                if (error != Error::none) {
                    hostLog(QStringLiteral("dropped a request: ") + describe(error));
                    continue;
                }
                if (!writeAll(output, frame(*payload)))
                    return 0;
            }
        }
        if (broken)
            disconnect();
    }
}
