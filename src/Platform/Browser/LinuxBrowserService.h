#pragma once

#include "Platform/Browser/BrowserService.h"
#include "Platform/Runtime/OwnedThread.h"

#include <QByteArray>
#include <atomic>
#include <memory>
#include <sys/types.h>
#include <thread>

// What one Dorv holds for the hosts that connect: every connection, buffer and wait is bounded,
// so same-user programs that connect and stay silent cannot use up its descriptors or memory.
struct BrowserSocketLimits {
    // Connections at once; at the limit a new one takes the place of the oldest that is not a
    // browser, and is refused when all are browsers.
    int connections = 64;
    // A connection that has not said hello by then is dropped.
    std::chrono::milliseconds helloDeadline = std::chrono::seconds(10);
    // Output waiting for a host that stopped reading; over it the host is dropped.
    qsizetype pendingOutputBytes = 4 * BrowserProtocol::maxMessageBytes;
    // How long accepting rests when the process or the system is out of descriptors.
    std::chrono::milliseconds acceptPause = std::chrono::seconds(1);
    // A host whose browser is not known at its hello is looked at again this often, this many
    // times: a browser told by its window's class has none until its window shows.
    std::chrono::milliseconds nameAgainEvery = std::chrono::seconds(1);
    int nameAttempts = 30;
};

class ApplicationIdentity;
class WindowList;

// Listens for Dorv's native-messaging hosts on a Unix socket in the user's runtime folder (the
// folder 0700, the socket 0600) and serves each host's browser; a host run by another user is
// refused. A host is a browser's only when the resolver ties it to one of the browsers Dorv
// knows (`linuxBrowsers`); any other peer is left unnamed: it is listed nowhere, gets neither
// requests nor the look, and is the first to go at the connection limit. Each request goes to
// every connection of a browser (one per profile) and their answers come back together. One
// thread of its own reads and writes the sockets; callers wait on their answers.
class LinuxBrowserService final : public BrowserService {
public:
    // The desktop-entry id of the browser a host (the connection's process) serves, when known.
    using BrowserIdResolver = std::function<std::optional<QString>(qint64 hostProcess)>;
    // The program's resolver: the host must run Dorv's host program, and its browser is the
    // process that started it when that process, by itself (its launcher, scope, executable, the
    // package of its executable or its own windows' class, never an ancestor), is a known browser.
    static BrowserIdResolver browserOfHost(std::shared_ptr<const ApplicationIdentity> identity,
                                           const WindowList *windows);

    // An empty path means the standard one.
    explicit LinuxBrowserService(QString socketPath = QString(), BrowserIdResolver resolver = nullptr,
                                 BrowserSocketLimits limits = BrowserSocketLimits());
    ~LinuxBrowserService() override;

    QList<ConnectedBrowser> connectedBrowsers() const override;
    std::optional<Windows> windows(const QString &browserId, std::chrono::milliseconds limit) override;
    std::optional<int> redirect(const QString &browserId, const QStringList &domains,
                                std::chrono::milliseconds limit) override;
    std::optional<int> restore(const QString &browserId, std::chrono::milliseconds limit) override;
    void setLook(const BrowserProtocol::Look &look) override;

    // Whether the socket is listening. Not when another Dorv answers on the path: its socket is
    // left alone; a socket file nothing answers on is taken over.
    bool isListening() const;
    // Stops serving: ends every connection and removes the socket file while it is still this
    // service's. At quit, and when the service goes.
    void close();
    QString socketPath() const { return m_socketPath; }

    // $XDG_RUNTIME_DIR/dorv/browser-host.sock; none without a runtime folder of this user.
    static std::optional<QString> standardSocketPath();

private:
    struct State;
    std::optional<BrowserProtocol::Reply> call(const QString &browserId, BrowserProtocol::Request request,
                                               std::chrono::milliseconds limit);
    // The service thread; it holds the state, and stops without touching the service once it
    // finds `stopping` (set when the service goes, also from the thread's own resolver).
    void run(const std::shared_ptr<State> &state);

    QString m_socketPath;
    std::shared_ptr<State> m_state;
    OwnedThread m_thread;
};
