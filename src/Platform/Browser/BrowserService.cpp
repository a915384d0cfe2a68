/*
 * Supplies what browser services have in common, fits the windows a browser reports to those on
 * the screen, and implements a simulated service that works on window lists held in memory. Shared
 * calls such as frontTabAddress are built on the virtual windows and connectedBrowsers. The
 * simulated calls take one mutex and go through begin, which records them and can hold them back
 * or fail them. Listeners have a mutex of their own, and the simulated service notifies them only
 * after it has let go of its data mutex.
 */
#include "Platform/Browser/BrowserService.h"

#include "Platform/Desktop/WindowList.h"

#include <algorithm>
#include <cmath>
#include <set>

using BrowserProtocol::Window;

bool BrowserService::isConnected(const QString &browserId) const
{
    for (const ConnectedBrowser &browser : connectedBrowsers())
        if (browser.browserId == browserId)
            return true;
    return false;
}

// Numbers only count up, so a number kept after its removal never points to a later listener.
int BrowserService::addConnectionsListener(std::function<void()> listener)
{
    std::lock_guard lock(m_listenersMutex);
    const int id = m_nextListener++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void BrowserService::removeConnectionsListener(int listener)
{
    // Waits here while another thread is notifying, which is how the caller knows its listener has
    // finished once this returns.
    std::lock_guard lock(m_listenersMutex);
    m_listeners.erase(listener);
}

void BrowserService::notifyConnectionsChanged()
{
    // Held while the listeners run, so a listener that was removed is never running after.
    std::lock_guard lock(m_listenersMutex);
    for (const auto &[id, listener] : m_listeners)
        if (listener)
            listener();
}

// None stands for several cases alike: the browser did not answer, it has no windows, or the
// chosen window has no tab with an address.
std::optional<QString> BrowserService::frontTabAddress(const QString &browserId, std::chrono::milliseconds limit)
{
    const auto all = windows(browserId, limit);
    if (!all || all->isEmpty())
        return std::nullopt;
    // The first window stands in when none is marked focused; if several are, the last of them is
    // taken. The pointer leads into the list held by all and is valid only while that lives.
    const Window *front = &all->first();
    for (const Window &window : *all)
        if (window.focused)
            front = &window;
    const auto tab = front->activeTab();
    if (!tab || tab->url.isEmpty())
        return std::nullopt;
    return tab->url;
}

namespace {

// How far apart two frames' edges may lie and still be one window: the window manager's frame.
constexpr int kBoundsSlack = 48;

// Compares the four edges one by one. Two frames that differ only in their top edge, at 0 and at
// 40, are close; at 0 and 50 they are not.
bool boundsClose(const QRect &a, const QRect &b)
{
    return std::abs(a.left() - b.left()) <= kBoundsSlack && std::abs(a.top() - b.top()) <= kBoundsSlack &&
           std::abs(a.right() - b.right()) <= kBoundsSlack && std::abs(a.bottom() - b.bottom()) <= kBoundsSlack;
}

// Adds the four edge differences into one number, used to rank candidates that already fit; the
// slack plays no part.
int boundsDistance(const QRect &a, const QRect &b)
{
    return std::abs(a.left() - b.left()) + std::abs(a.top() - b.top()) + std::abs(a.right() - b.right()) +
           std::abs(a.bottom() - b.bottom());
}

// The screen's title may carry more after the page's title, so "News - Browser" fits a tab named
// "News". An empty tab title is refused because every string starts with it.
bool titleMatches(const std::optional<QString> &screenTitle, const Window &window)
{
    const auto tab = window.activeTab();
    if (!screenTitle || !tab || tab->title.isEmpty())
        return false;
    return screenTitle->startsWith(tab->title);
}

} // namespace

// Works out where the page lies on the screen by measuring up from the window's bottom edge, with
// the space left over at the sides taken as the border. A window drawn at 100,50 with 1280 by 800
// and a page of 1272 by 700 at scale 1 leaves 4 at each side, so the page starts at 104,146.
std::optional<QRect> browserPageArea(const WindowListEntry &screenWindow, const Window &browserWindow,
                                     const BrowserProtocol::Tab &tab)
{
    // The widest border a browser draws around its page (Chromium's own frame has 4 pixels).
    constexpr int widestBorder = 16;
    if (tab.page.isEmpty() || browserWindow.bounds.width() <= 0)
        return std::nullopt;
    const QRect drawn = screenWindow.bounds.marginsRemoved(screenWindow.frame);
    // A quarter step: the reported and the screen's widths differ by the frame when the browser
    // counts it, and by a scale factor on a screen of more pixels.
    const double scale = std::max(0.25, std::round(4.0 * screenWindow.bounds.width() / browserWindow.bounds.width()) / 4.0);
    const int width = int(std::lround(tab.page.width() * scale));
    const int height = int(std::lround(tab.page.height() * scale));
    // Integer division drops the remainder, so a page one pixel too wide after rounding still
    // gives 0 and not a refusal.
    const int side = (drawn.width() - width) / 2;
    if (drawn.isEmpty() || side < 0 || height > drawn.height())
        return std::nullopt;
    const int border = std::min(side, widestBorder);
    // QRect's bottom() is the last row inside the rectangle, hence the 1 to reach the edge below
    // it.
    const int top = drawn.bottom() + 1 - border - height;
    if (top < drawn.top())
        return std::nullopt;
    // More space than a border explains means the page's place across the window is unknown, so
    // the area takes the full width down to the bottom edge. In the example above a page 900 wide
    // leaves 190 at each side, giving 100,134 with 1280 by 716.
    if (side > widestBorder)
        return QRect(drawn.left(), top, drawn.width(), drawn.bottom() + 1 - top);
    return QRect(drawn.left() + side, top, width, height);
}

// The answer is keyed by the screen's window number; a browser window that fits nothing is absent.
// Each window on either side is used at most once, and earlier passes claim theirs first. Two
// browser windows with the same bounds are thus told apart by title before bounds alone can mix
// them up.
std::map<quint32, Window> matchBrowserWindows(const QList<Window> &browserWindows,
                                              const QList<WindowListEntry> &screenWindows)
{
    std::map<quint32, Window> matched;
    std::set<quint32> taken;
    // Windows whose bounds and title both agree first, then bounds alone, then title alone.
    for (int pass = 0; pass < 3; ++pass) {
        for (const Window &window : browserWindows) {
            bool done = false;
            // Windows are recognised by their id, so the ids in the list must differ from each
            // other.
            for (const auto &[number, already] : matched)
                done = done || already.id == window.id;
            if (done)
                continue;
            const WindowListEntry *best = nullptr;
            for (const WindowListEntry &screen : screenWindows) {
                if (taken.count(screen.windowNumber))
                    continue;
                const bool close = boundsClose(screen.bounds, window.bounds);
                const bool titled = titleMatches(screen.title, window);
                const bool fits = pass == 0 ? close && titled : pass == 1 ? close : titled;
                if (!fits)
                    continue;
                // Strictly less, so at equal distance the screen window listed first is kept. In
                // the title pass this picks the nearest of several with a fitting title, however
                // far away it lies.
                if (!best || boundsDistance(screen.bounds, window.bounds) < boundsDistance(best->bounds, window.bounds))
                    best = &screen;
            }
            if (best) {
                matched.emplace(best->windowNumber, window);
                taken.insert(best->windowNumber);
            }
        }
    }
    return matched;
}

// MARK: - Simulated

QList<ConnectedBrowser> SimulatedBrowserService::connectedBrowsers() const
{
    std::lock_guard lock(m_mutex);
    return m_connected;
}

// The caller must hold the lock, and holds it again on return; in between, the wait gives it up so
// that release and the setters can get in. The hold has no time limit, as the calls' own limits
// are not used.
bool SimulatedBrowserService::begin(const QString &call, const QString &browserId, std::unique_lock<std::mutex> &lock)
{
    // Recorded before the wait, so waitForCalls can see a call that is still held back, and
    // recorded even if the call then fails.
    m_calls << call;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return !m_held; });
    // Judged after the wait, so a browser set to fail or disconnected during the hold makes the
    // held call fail.
    if (m_failing.contains(browserId))
        return false;
    for (const ConnectedBrowser &browser : m_connected)
        if (browser.browserId == browserId)
            return true;
    return false;
}

std::optional<BrowserService::Windows> SimulatedBrowserService::windows(const QString &browserId,
                                                                        std::chrono::milliseconds)
{
    std::unique_lock lock(m_mutex);
    if (!begin(QStringLiteral("windows ") + browserId, browserId, lock))
        return std::nullopt;
    // A connected browser without any windows set gets an empty list here, not a failure.
    return m_windows[browserId];
}

std::optional<int> SimulatedBrowserService::redirect(const QString &browserId, const QStringList &domains,
                                                     std::chrono::milliseconds)
{
    std::unique_lock lock(m_mutex);
    if (!begin(QStringLiteral("redirect ") + browserId + QLatin1Char(' ') + domains.join(QLatin1Char(',')), browserId,
               lock))
        return std::nullopt;
    int changed = 0;
    for (Window &window : m_windows[browserId]) {
        for (BrowserProtocol::Tab &tab : window.tabs) {
            // A tab already on the block page is left alone and not counted, so its stored domain
            // stays as it was.
            if (tab.url.contains(QLatin1String("dorved.html")))
                continue;
            for (const QString &domain : domains) {
                if (BrowserProtocol::addressMatches(tab.url, {domain})) {
                    tab.url = QLatin1String(blockPage) + QLatin1Char('#') + domain;
                    ++changed;
                    break;
                }
            }
        }
    }
    return changed;
}

std::optional<int> SimulatedBrowserService::restore(const QString &browserId, std::chrono::milliseconds)
{
    std::unique_lock lock(m_mutex);
    if (!begin(QStringLiteral("restore ") + browserId, browserId, lock))
        return std::nullopt;
    int changed = 0;
    for (Window &window : m_windows[browserId]) {
        for (BrowserProtocol::Tab &tab : window.tabs) {
            const qsizetype at = tab.url.indexOf(QLatin1String("dorved.html#"));
            if (at < 0)
                continue;
            const QString origin = tab.url.mid(at + 12);
            tab.url = origin.startsWith(QLatin1String("http")) ? origin : QStringLiteral("https://") + origin;
            ++changed;
        }
    }
    return changed;
}

void SimulatedBrowserService::connect(const QString &browserId, const QString &family, qint64 processIdentifier)
{
    {
        std::lock_guard lock(m_mutex);
        m_connected << ConnectedBrowser{browserId, family, processIdentifier};
    }
    // Called after the inner block has released the mutex: a listener that asks isConnected takes
    // that same mutex and would otherwise block forever.
    notifyConnectionsChanged();
}

void SimulatedBrowserService::disconnect(const QString &browserId)
{
    {
        std::lock_guard lock(m_mutex);
        // Drops every entry with this id but keeps its windows, so a later connect finds them
        // again. Listeners are told even when nothing was removed.
        m_connected.removeIf([&](const ConnectedBrowser &b) { return b.browserId == browserId; });
    }
    notifyConnectionsChanged();
}

void SimulatedBrowserService::setLook(const BrowserProtocol::Look &look)
{
    std::lock_guard lock(m_mutex);
    m_look = look;
}

std::optional<BrowserProtocol::Look> SimulatedBrowserService::look() const
{
    std::lock_guard lock(m_mutex);
    return m_look;
}

// Replaces the browser's whole list, whether or not it is connected, and is not recorded as a
// call.
void SimulatedBrowserService::setWindows(const QString &browserId, const Windows &windows)
{
    std::lock_guard lock(m_mutex);
    m_windows[browserId] = windows;
}

// Reads the list without recording a call or waiting on a hold, so it works while calls are held
// back. An unknown browser gives an empty list and, unlike the index operator, find adds no entry.
BrowserService::Windows SimulatedBrowserService::currentWindows(const QString &browserId) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_windows.find(browserId);
    return it == m_windows.end() ? Windows() : it->second;
}

void SimulatedBrowserService::setFailing(const QString &browserId, bool failing)
{
    std::lock_guard lock(m_mutex);
    // Removed first in both cases, so the id is in the list at most once however often it is set.
    m_failing.removeAll(browserId);
    if (failing)
        m_failing << browserId;
}

QStringList SimulatedBrowserService::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

// A plain flag, not a count: one release ends any number of holds. Calls already past the wait in
// begin are not affected.
void SimulatedBrowserService::hold()
{
    std::lock_guard lock(m_mutex);
    m_held = true;
}

void SimulatedBrowserService::release()
{
    std::lock_guard lock(m_mutex);
    m_held = false;
    m_changed.notify_all();
}

// Counts all calls recorded so far, not those since this call began, so it returns at once when
// enough are there already. False means the limit passed first.
bool SimulatedBrowserService::waitForCalls(qsizetype count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_calls.size() >= count; });
}
