/*
 * Gives onboarding tests hand-driven versions of the desktop services, so that a test decides when
 * each answer arrives. The fakes record the calls made to them, and the notification and
 * background ones queue closures instead of running them at once. OnboardingRig owns one set,
 * binds it into an OnboardingServices and builds presenters from that. After each action a test
 * calls settle(), which alternates between the queues and the simulated main loop until they run
 * dry.
 */
#pragma once

#include "Platform/Desktop/AutomationConsent.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Views/Onboarding/MacOnboardingPresenter.h"

#include <QList>
#include <QUrl>
#include <deque>
#include <functional>
#include <memory>

// Accessibility trust that the test grants; the prompt and the poll are counted.
class FakeOnboardingAccessibility final : public QObject, public OnboardingAccessibility {
    Q_OBJECT
public:
    // isGranted() reports what the last refresh read, so setting trusted has no effect until
    // refresh() runs. Going from false to true emits changed once, and a second refresh emits
    // nothing.
    void refresh() override
    {
        ++refreshes;
        if (m_read != trusted) {
            m_read = trusted;
            emit changed(m_read);
        }
    }
    bool isGranted() const override { return m_read; }
    void promptForTrust() override { ++prompts; }
    void startPolling() override { ++polls; }
    void subscribeIsGranted(const QObject *context, std::function<void(bool)> handler) override
    {
        // The handler hears the current value at once and later changes through the signal. The
        // connection ends when context is destroyed.
        handler(m_read);
        connect(this, &FakeOnboardingAccessibility::changed, context, handler);
    }

    bool trusted = false;
    int refreshes = 0;
    int prompts = 0;
    int polls = 0;

signals:
    void changed(bool granted);

private:
    bool m_read = false;
};

// The notification centre's status and requests; completions wait until the test runs them.
class FakeNotificationAuthorization final : public OnboardingNotificationAuthorization {
public:
    void getAuthorizationStatus(std::function<void(int)> completion) override
    {
        ++statusReads;
        // status is read when the entry runs, so the value set by then is the one reported.
        pending.push_back([this, completion] { completion(status); });
    }
    void requestAuthorization(int options, std::function<void()> completion) override
    {
        requestedOptions.append(options);
        // The status changes when the answer runs, not when the request is made. A read queued
        // before the request therefore still reports the old status.
        pending.push_back([this, completion] {
            status = statusAfterRequest;
            completion();
        });
    }
    // Runs what the centre would answer, as from its own queue.
    void answerAll()
    {
        while (!pending.empty()) {
            // The entry leaves the queue before it is called, because a completion may queue
            // another one. The loop answers those too.
            auto next = std::move(pending.front());
            pending.pop_front();
            next();
        }
    }

    int status = notDetermined;
    int statusAfterRequest = authorized;
    int statusReads = 0;
    QList<int> requestedOptions;
    std::deque<std::function<void()>> pending;
};

class RecordingSettingsOpener final : public SettingsOpener {
public:
    void openUrl(const QUrl &url) override { opened.append(url.toString()); }
    bool canOpenUrl(const QUrl &) const override { return canOpen; }
    QStringList opened;
    bool canOpen = true;
};

class FakeOnboardingAccount final : public OnboardingAccount {
public:
    bool hasStoredUser() const override { return storedUser; }
    void saveCurrentUser(const UserModel &user) override { saved.append(user.id); }
    void reloadUserData() override { ++reloads; }

    bool storedUser = false;
    QStringList saved;
    int reloads = 0;
};

// Background work the test runs by hand, in any order.
class ManualBackground {
public:
    BackgroundRunner runner()
    {
        // The runner captures this, so the object must stay in place while the runner is in use.
        return [this](std::function<void()> work) { tasks.push_back(std::move(work)); };
    }
    void run(std::size_t index)
    {
        // The task is moved out and erased first, since running it may append to tasks and
        // reallocate the vector. A wrong index throws from at().
        auto task = std::move(tasks.at(index));
        tasks.erase(tasks.begin() + long(index));
        task();
    }
    void runAll()
    {
        while (!tasks.empty())
            run(0);
    }
    std::vector<std::function<void()>> tasks;
};

struct OnboardingRig {
    // Declared before loop, which takes its address on construction.
    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    FakeOnboardingAccessibility accessibility;
    FakeNotificationAuthorization notifications;
    SimulatedWorkspace workspace;
    SimulatedAutomationConsent automation;
    ManualBackground background;
    NotificationCenter appEvents;
    RecordingSettingsOpener settings;
    FakeOnboardingAccount account;
    BrowserService *browsers = nullptr;
    SessionDescription session = SessionDescription::ofKind(SessionDescription::Kind::x11);

    OnboardingServices services()
    {
        // browsers and session are read at this call, so a test that wants other values sets them
        // before makePresenter().
        OnboardingServices services{accessibility, notifications, workspace, automation, background.runner(),
                                    loop,          appEvents,     settings,  account,    browsers};
        services.session = session;
        return services;
    }
    std::unique_ptr<MacOnboardingPresenter> makePresenter()
    {
        return std::make_unique<MacOnboardingPresenter>(services());
    }
    // Every answer of the system and every queued result, until nothing is left.
    void settle()
    {
        // Main loop work can queue new answers, so each round visits all three sources. Ten rounds
        // is the upper bound.
        for (int i = 0; i < 10; ++i) {
            notifications.answerAll();
            background.runAll();
            if (loop.runPending() == 0 && notifications.pending.empty() && background.tasks.empty())
                return;
        }
    }
};
