#pragma once

#include <QStringList>
#include <functional>
#include <memory>

// What the session engine asks of the app blocker.
class AppBlocking {
public:
    virtual ~AppBlocking() = default;
    // Replaces the blocked set and keeps those apps closed; ids that are not Mac bundle ids
    // are dropped, and an input without any leaves the blocker as it was.
    virtual void start(const QStringList &bundleIds) = 0;
    // Releases every app; does nothing when inactive.
    virtual void stop() = 0;
};

// What the session engine asks of the website blocker. The engine calls every operation but
// the two tab operations from its rule queue, one run at a time: the program's queue is the
// main loop (the blocker does its slow work on its own queue), a test's may be a worker
// thread. A completion is called exactly once, on any thread, possibly before the operation
// returns.
class WebsiteBlocking {
public:
    using Completion = std::function<void(bool)>;

    virtual ~WebsiteBlocking() = default;

    virtual bool isHelperCurrent() = 0;
    // True when the hosts file holds the dorv section or the packet-filter anchor is not empty.
    virtual bool hasDorvingRules() = 0;
    virtual void applyDorving(const QStringList &domains, Completion completion) = 0;
    // Both return at once: the browser scripts run on the blocker's own queue.
    virtual void redirectOpenTabs(const QStringList &domains) = 0;
    virtual void restoreRedirectedTabs() = 0;
    // Falls back to removeDirect by itself when the helper fails.
    virtual void removeViaHelper(Completion completion) = 0;
    virtual void removeDirect(Completion completion) = 0;
    // Why the last apply failed, in the user's words; empty when unknown.
    virtual QString failureReason() const { return {}; }
    // False when the last apply failed because no password prompt can appear on this computer.
    virtual bool passwordPromptCanAppear() const { return true; }
    // That this Dorv's rules are in place (or gone): the account's other Dorvs leave rules that
    // a running Dorv owns.
    virtual void setOwnsRules(bool owns) { (void)owns; }
    // Whether a running Dorv of this account (this one included) owns the rules in place.
    virtual bool rulesHaveAnOwner() { return false; }
};

using WebsiteBlockingFactory = std::function<std::shared_ptr<WebsiteBlocking>()>;
