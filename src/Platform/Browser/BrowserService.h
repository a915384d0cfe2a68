#pragma once

#include "Platform/Browser/BrowserProtocol.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

struct WindowListEntry;

// One browser whose Dorv extension is connected. `browserId` is the desktop-entry id the
// workspace names the browser by ("chromium", "firefox-esr"); `family` is what the extension
// says it runs in ("chromium", "chrome", "brave", "edge", "vivaldi", "firefox").
struct ConnectedBrowser {
    QString browserId;
    QString family;
    qint64 processIdentifier = 0;
    bool operator==(const ConnectedBrowser &) const = default;
};

// What Dorv's browser extension tells and does for Dorv, one browser at a time. The extension's
// presence is the user's consent: a browser is driven only while its extension is connected.
// Every call is thread-safe; the reads and the tab operations block, at most for the time limit,
// so they run on a worker queue, never on the main loop.
class BrowserService {
public:
    using Windows = QList<BrowserProtocol::Window>;

    virtual ~BrowserService() = default;
    virtual QList<ConnectedBrowser> connectedBrowsers() const = 0;
    // Every window with its tabs; none when the browser is not connected, did not answer in time
    // or answered with an error.
    virtual std::optional<Windows> windows(const QString &browserId, std::chrono::milliseconds limit) = 0;
    // Points every tab showing one of the domains (or a subdomain) at the extension's block page
    // with the domain after "#"; the number of tabs sent, none on failure.
    virtual std::optional<int> redirect(const QString &browserId, const QStringList &domains,
                                        std::chrono::milliseconds limit) = 0;
    // Sends every tab on the block page back to the site after its "#".
    virtual std::optional<int> restore(const QString &browserId, std::chrono::milliseconds limit) = 0;
    // The block page's look: given to every connected extension now and to each one that
    // connects later. The extensions keep it in memory only.
    virtual void setLook(const BrowserProtocol::Look &look) = 0;
    // Each listener is called (on any thread) when a browser connects or goes; a listener posts
    // its work and returns, and never adds or removes listeners. Once removeConnectionsListener
    // returns, its listener is not running and is never called again.
    int addConnectionsListener(std::function<void()> listener);
    void removeConnectionsListener(int listener);

    bool isConnected(const QString &browserId) const;
    // The address of the front tab: the focused window's active tab (the first window's when
    // none is focused); none when nothing answered or the browser has no window.
    std::optional<QString> frontTabAddress(const QString &browserId, std::chrono::milliseconds limit);

protected:
    void notifyConnectionsChanged();

private:
    std::mutex m_listenersMutex;
    int m_nextListener = 1;
    std::map<int, std::function<void()>> m_listeners;
};

// A browser's windows matched to the on-screen windows of its process: by bounds (within a few
// pixels, as window managers add frames) and then by title. Each browser window names at most
// one on-screen window. The answer maps an on-screen window number to the browser window.
std::map<quint32, BrowserProtocol::Window> matchBrowserWindows(const QList<BrowserProtocol::Window> &browserWindows,
                                                               const QList<WindowListEntry> &screenWindows);

// Where a browser window shows its active tab's page on the screen, from the tab's size: the page
// lies at the bottom of what the browser draws (the window less its manager's frame), under the
// browser's toolbars, between borders of the browser's own that are as wide at the sides as at
// the bottom. A page narrower by more than such a border (a side bar beside it) is covered
// across the whole width. The browser's pixels are the screen's times the ratio of the two
// widths of the window. None without the tab's size, or when it does not fit the window.
std::optional<QRect> browserPageArea(const WindowListEntry &screenWindow, const BrowserProtocol::Window &browserWindow,
                                     const BrowserProtocol::Tab &tab);

// Browsers the test connects and scripts: each has its windows, and redirect/restore act on them
// as the extension does. Calls are recorded. A test can hold calls until it releases them.
class SimulatedBrowserService final : public BrowserService {
public:
    QList<ConnectedBrowser> connectedBrowsers() const override;
    std::optional<Windows> windows(const QString &browserId, std::chrono::milliseconds limit) override;
    std::optional<int> redirect(const QString &browserId, const QStringList &domains,
                                std::chrono::milliseconds limit) override;
    std::optional<int> restore(const QString &browserId, std::chrono::milliseconds limit) override;
    void setLook(const BrowserProtocol::Look &look) override;

    void connect(const QString &browserId, const QString &family, qint64 processIdentifier = 0);
    // The last look given; none before the first.
    std::optional<BrowserProtocol::Look> look() const;
    void disconnect(const QString &browserId);
    void setWindows(const QString &browserId, const Windows &windows);
    Windows currentWindows(const QString &browserId) const;
    // The next calls to this browser fail (as a timed-out or refused request does).
    void setFailing(const QString &browserId, bool failing);
    // "windows chromium", "redirect chromium a.test,b.test", "restore chromium", in call order.
    QStringList calls() const;
    void hold();
    void release();
    // Blocks until `count` calls have started; false after the real-time limit.
    bool waitForCalls(qsizetype count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

    static constexpr const char *blockPage = "chrome-extension://dorv/dorved.html";

private:
    bool begin(const QString &call, const QString &browserId, std::unique_lock<std::mutex> &lock);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    QList<ConnectedBrowser> m_connected;
    std::map<QString, Windows> m_windows;
    QStringList m_failing;
    QStringList m_calls;
    bool m_held = false;
    std::optional<BrowserProtocol::Look> m_look;
};
