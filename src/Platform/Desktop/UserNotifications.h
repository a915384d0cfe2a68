#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class MainLoop;

// A local notification delivered at once.
struct UserNotificationRequest {
    QString identifier;
    QString title;
    QString body;
    bool playsSound = false;
};

// Whether the program may post notifications, in the notification framework's cases.
enum class UserNotificationAuthorizationStatus { notDetermined, denied, authorized, provisional, ephemeral };

// What the program asks to be allowed (a combination).
enum UserNotificationAuthorizationOption { kAuthorizationAlert = 1, kAuthorizationSound = 2, kAuthorizationBadge = 4 };

// How a notification is shown while the program is frontmost (a combination; 0 is not at all).
enum UserNotificationPresentationOption {
    kPresentationBanner = 1,
    kPresentationList = 2,
    kPresentationSound = 4,
    kPresentationBadge = 8,
};

// Asked before a notification is shown while the program is the frontmost application.
class UserNotificationCenterDelegate {
public:
    virtual ~UserNotificationCenterDelegate() = default;
    virtual void willPresentNotification(const UserNotificationRequest &request,
                                         std::function<void(int presentationOptions)> completionHandler) = 0;
};

// The current user's notification centre.
class UserNotifications {
public:
    using Completion = std::function<void(const std::optional<QString> &error)>;
    using AuthorizationCompletion = std::function<void(bool granted, const std::optional<QString> &error)>;
    using SettingsCompletion = std::function<void(UserNotificationAuthorizationStatus status)>;

    virtual ~UserNotifications() = default;
    // Adds the request; the completion gets the error text when it could not be added. While the
    // program is frontmost the delegate decides whether it is shown.
    virtual void add(const UserNotificationRequest &request, Completion completion) = 0;

    // Asks the user (or the system) for permission; the completion may run on any thread.
    virtual void requestAuthorization(int options, AuthorizationCompletion completion);
    // The current authorization status; the completion may run on any thread.
    virtual void getNotificationSettings(SettingsCompletion completion);

    // Not owned; null for none.
    void setDelegate(UserNotificationCenterDelegate *delegate) { m_delegate.store(delegate); }
    UserNotificationCenterDelegate *delegate() const { return m_delegate.load(); }

protected:
    // Whether the program is the frontmost application now.
    virtual bool isApplicationFrontmost() const { return false; }
    // Calls `present` with the presentation options: the delegate's answer while the program
    // is frontmost and a delegate is set, otherwise every option.
    void decidePresentation(const UserNotificationRequest &request, std::function<void(int)> present) const;

private:
    std::atomic<UserNotificationCenterDelegate *> m_delegate{nullptr};
};

// Keeps what was added; a test can make adding fail, make the program frontmost and set the
// answers to authorization requests.
class RecordingUserNotifications final : public UserNotifications {
public:
    void add(const UserNotificationRequest &request, Completion completion) override;
    void requestAuthorization(int options, AuthorizationCompletion completion) override;
    void getNotificationSettings(SettingsCompletion completion) override;

    // Shown to the user (not withheld by the delegate).
    std::vector<UserNotificationRequest> delivered() const;
    // Added while frontmost and not shown, as the delegate decided.
    std::vector<UserNotificationRequest> withheld() const;
    void setFailure(std::optional<QString> error);
    void setFrontmost(bool frontmost);
    // The next authorization requests answer so; the status follows (authorized or denied)
    // unless an error is given.
    void setAuthorizationAnswer(bool granted, std::optional<QString> error = std::nullopt);
    void setAuthorizationStatus(UserNotificationAuthorizationStatus status);
    std::vector<int> authorizationRequests() const;
    int settingsRequestCount() const;

protected:
    bool isApplicationFrontmost() const override;

private:
    mutable std::mutex m_mutex;
    std::vector<UserNotificationRequest> m_delivered;
    std::vector<UserNotificationRequest> m_withheld;
    std::optional<QString> m_failure;
    bool m_frontmost = false;
    bool m_grant = true;
    std::optional<QString> m_authorizationError;
    UserNotificationAuthorizationStatus m_status = UserNotificationAuthorizationStatus::notDetermined;
    std::vector<int> m_authorizationRequests;
    int m_settingsRequests = 0;
};

// Freedesktop notifications over the session bus. The status is "not determined" until the
// program asks in a run, then "authorized" when a notification server answers on the bus and
// "denied" when none does; from then on each read of the settings asks the server again. Bus
// calls are made on the main loop.
class FreedesktopUserNotifications final : public UserNotifications {
public:
    // An empty bus address means the user's session bus.
    explicit FreedesktopUserNotifications(MainLoop &mainLoop, QString busAddress = {});
    ~FreedesktopUserNotifications() override;

    void add(const UserNotificationRequest &request, Completion completion) override;
    void requestAuthorization(int options, AuthorizationCompletion completion) override;
    void getNotificationSettings(SettingsCompletion completion) override;

protected:
    bool isApplicationFrontmost() const override;

private:
    struct State;
    MainLoop &m_mainLoop;
    std::shared_ptr<State> m_state;
};
