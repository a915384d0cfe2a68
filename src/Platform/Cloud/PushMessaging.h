#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class MainLoop;

// Told by the platform's remote-notification service.
class RemoteNotificationsDelegate {
public:
    virtual ~RemoteNotificationsDelegate() = default;
    virtual void didRegisterForRemoteNotifications(const QByteArray &deviceToken) = 0;
    virtual void didFailToRegisterForRemoteNotifications(const QString &error) = 0;
    // A background push with its payload.
    virtual void didReceiveRemoteNotification(const QVariantMap &payload) = 0;
};

// The platform's remote-notification service: registration gives a device token to the
// delegate, and pushes arrive there.
class RemoteNotifications {
public:
    virtual ~RemoteNotifications() = default;
    virtual void registerForRemoteNotifications() = 0;
    // Not owned; null for none.
    void setDelegate(RemoteNotificationsDelegate *delegate) { m_delegate.store(delegate); }
    RemoteNotificationsDelegate *delegate() const { return m_delegate.load(); }

private:
    std::atomic<RemoteNotificationsDelegate *> m_delegate{nullptr};
};

// Told by the push-messaging client when its registration token is new or refreshed.
class MessagingDelegate {
public:
    virtual ~MessagingDelegate() = default;
    virtual void didReceiveRegistrationToken(const std::optional<QString> &token) = 0;
};

// The push-messaging client: takes the platform's device token and gives this installation's
// registration token. Completions and delegate calls may run on any thread.
class MessagingClient {
public:
    // At most one of the two is present.
    using TokenCompletion = std::function<void(const std::optional<QString> &token, const std::optional<QString> &error)>;

    virtual ~MessagingClient() = default;
    virtual void setPlatformToken(const QByteArray &deviceToken) = 0;
    virtual void token(TokenCompletion completion) = 0;
    void setDelegate(MessagingDelegate *delegate) { m_delegate.store(delegate); }
    MessagingDelegate *delegate() const { return m_delegate.load(); }

private:
    std::atomic<MessagingDelegate *> m_delegate{nullptr};
};

// No push service on Linux: registration answers with a random device token made once per
// run, and no push comes from outside.
class LocalRemoteNotifications final : public RemoteNotifications {
public:
    explicit LocalRemoteNotifications(MainLoop &mainLoop);
    void registerForRemoteNotifications() override;

private:
    MainLoop &m_mainLoop;
    QByteArray m_deviceToken;
};

// The registration token is a random value kept in a file of its own (folder 0700, file
// 0600), made on first use; nothing is sent anywhere. The first platform token tells the
// delegate the token, as the messaging service would.
class LocalMessagingClient final : public MessagingClient {
public:
    LocalMessagingClient(MainLoop &mainLoop, QString tokenFile);
    void setPlatformToken(const QByteArray &deviceToken) override;
    void token(TokenCompletion completion) override;

private:
    std::optional<QString> loadOrCreateToken(QString &error);

    MainLoop &m_mainLoop;
    QString m_tokenFile;
    std::mutex m_mutex;
    bool m_hasPlatformToken = false;
};

// The test answers registrations and delivers pushes through the delegate.
class SimulatedRemoteNotifications final : public RemoteNotifications {
public:
    void registerForRemoteNotifications() override { ++m_registrations; }
    int registrationCount() const { return m_registrations.load(); }

private:
    std::atomic<int> m_registrations{0};
};

// Answers token requests as the test set; records the platform tokens it was given.
class SimulatedMessagingClient final : public MessagingClient {
public:
    void setPlatformToken(const QByteArray &deviceToken) override;
    void token(TokenCompletion completion) override;

    void setTokenAnswer(std::optional<QString> token, std::optional<QString> error = std::nullopt);
    // Tells the delegate of a new token.
    void refreshToken(const std::optional<QString> &token);
    std::vector<QByteArray> platformTokens() const;
    int tokenRequestCount() const;

private:
    mutable std::mutex m_mutex;
    std::optional<QString> m_token = QStringLiteral("simulated-messaging-token");
    std::optional<QString> m_error;
    std::vector<QByteArray> m_platformTokens;
    int m_tokenRequests = 0;
};
