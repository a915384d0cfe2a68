/*
 * Plays the separation service inside the test process. One thread accepts connections and starts
 * a serving thread for each; that thread reads a frame, records it, asks the handler and sends the
 * answer. A frame is an 8-byte header, type and payload length as big-endian 32-bit numbers,
 * followed by the payload. The threads wait in short polls and look at the stop flag in between,
 * so stop can join them without help from the client. One mutex guards the recorded requests and
 * the thread list.
 */
#pragma once

#include "Platform/System/UnixSocket.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A scripted separation service on a real socket: it reads each frame and sends back whatever
// bytes the handler returns (none: no answer; nullopt: it closes the connection). Each
// connection is served on a thread of its own.
class FakeSpeechBrainService {
public:
    struct Request {
        uint32_t type;
        QByteArray payload;
        QByteArray raw;
    };
    using Handler = std::function<std::optional<QByteArray>(const Request &)>;

    // The handler runs on the serving threads, so state it shares with the test needs its own
    // protection. If listening fails no thread is started, and isListening tells the test.
    FakeSpeechBrainService(const QString &path, Handler handler, bool readsNothing = false)
        : m_handler(std::move(handler)), m_readsNothing(readsNothing)
    {
        m_listener = UnixSocket::listenAt(path.toUtf8());
        if (m_listener >= 0)
            m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~FakeSpeechBrainService() { stop(); }

    void stop()
    {
        m_stopping = true;
        // The acceptor goes first, because after it has ended no new serving thread can be added.
        if (m_acceptor.joinable())
            m_acceptor.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(m_mutex);
            // The threads are taken out under the lock but joined without it. A serving thread
            // needs the lock to record its request, so joining while holding it could deadlock.
            threads.swap(m_threads);
        }
        for (std::thread &thread : threads)
            thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
        // Together with the emptied list and the joined acceptor this lets stop run again, as the
        // destructor does after a test has called it.
        m_listener = -1;
    }

    bool isListening() const { return m_listener >= 0; }

    std::vector<Request> requests() const
    {
        // Hands out a copy, so the caller can walk through it while more requests arrive.
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    int connectionCount() const { return m_connections; }

    // Each connection closes right after its first answer.
    std::atomic<bool> closesAfterReply = false;

    // A well-formed reply frame.
    static QByteArray reply(uint32_t type, const QByteArray &payload)
    {
        // Left unset because both halves are written at once below.
        QByteArray header(8, Qt::Uninitialized);
        qToBigEndian<quint32>(type, header.data());
        qToBigEndian<quint32>(quint32(payload.size()), header.data() + 4);
        return header + payload;
    }

    // Echoes settings with "ok" and samples unchanged.
    static std::optional<QByteArray> echo(const Request &request)
    {
        if (request.type == 2 || request.type == 7)
            return reply(request.type, request.payload);
        return reply(request.type, "ok");
    }

private:
    // Waits for the descriptor to be readable; false once the service stops.
    bool waitReadable(int fd)
    {
        while (!m_stopping) {
            pollfd entry{fd, POLLIN, 0};
            // The 20 ms limit is how long a stop can go unnoticed. A hang-up also counts as
            // readable, and the read that follows then reports the end.
            if (::poll(&entry, 1, 20) > 0)
                return true;
        }
        return false;
    }

    bool readExactly(int fd, char *data, size_t count)
    {
        size_t done = 0;
        while (done < count) {
            if (!waitReadable(fd))
                return false;
            // A stream may deliver a frame in pieces, so reading goes on until the count is
            // reached. 0 means the other side has closed; a negative result leads back to waiting.
            const ssize_t got = ::recv(fd, data + done, count - done, MSG_DONTWAIT);
            if (got == 0)
                return false;
            if (got > 0)
                done += size_t(got);
        }
        return true;
    }

    void acceptLoop()
    {
        while (waitReadable(m_listener)) {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            ++m_connections;
            std::lock_guard lock(m_mutex);
            m_threads.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd)
    {
        while (!m_stopping) {
            if (m_readsNothing) {
                // poll ignores a negative descriptor, so this simply holds the connection open,
                // unread, until the service stops.
                waitReadable(-1);
                break;
            }
            char header[8];
            if (!readExactly(fd, header, 8))
                break;
            Request request;
            request.type = qFromBigEndian<quint32>(header);
            const quint32 length = qFromBigEndian<quint32>(header + 4);
            request.payload.resize(length);
            if (length && !readExactly(fd, request.payload.data(), length))
                break;
            request.raw = QByteArray(header, 8) + request.payload;
            {
                std::lock_guard lock(m_mutex);
                // Recorded before the handler runs, so a client that has its answer will also find
                // its request in the list.
                m_requests.push_back(request);
            }
            // Called without the lock, so a slow handler does not block requests() or other
            // connections.
            const std::optional<QByteArray> answer = m_handler(request);
            if (!answer)
                break;
            // MSG_NOSIGNAL keeps a client that has already gone from ending the test process with
            // SIGPIPE.
            if (!answer->isEmpty())
                ::send(fd, answer->constData(), size_t(answer->size()), MSG_NOSIGNAL);
            if (closesAfterReply)
                break;
        }
        ::close(fd);
    }

    Handler m_handler;
    bool m_readsNothing;
    int m_listener = -1;
    std::atomic<bool> m_stopping = false;
    std::atomic<int> m_connections = 0;
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_threads;
    std::vector<Request> m_requests;
};
