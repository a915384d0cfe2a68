#pragma once

#include "Platform/Cloud/AuthClient.h"
#include "Platform/Cloud/PushMessaging.h"
#include "Platform/Desktop/UserNotifications.h"

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class DocumentDatabase;
class MainLoop;
class Preferences;

// Registers this installation for push messages and keeps its messaging token in the device
// document users/{uid}/devices/{device id}, where a sender outside the program finds it. It is
// the program's only user-notification delegate: nothing is shown while the program is in
// front. A background push reloads the cloud data, then re-checks the schedules.
class PushNotificationManager : public QObject,
                                public UserNotificationCenterDelegate,
                                public RemoteNotificationsDelegate,
                                public MessagingDelegate {
    Q_OBJECT

public:
    // What a background push runs on the main loop: the reload (calling its completion when
    // done, also after a failure) and then the schedules' catch-up check.
    struct PushHandlers {
        std::function<void(std::function<void()> completion)> reloadFromBackend;
        std::function<void()> checkForActiveSchedules;
    };

    PushNotificationManager(UserNotifications &notifications, RemoteNotifications &remoteNotifications,
                            MessagingClient &messaging, AuthClient &auth, DocumentDatabase &database,
                            Preferences &preferences, MainLoop &mainLoop, PushHandlers handlers,
                            QObject *parent = nullptr);
    ~PushNotificationManager() override;

    static PushNotificationManager &shared();
    static const QString deviceIdKey;

    // The launch steps, in order: the delegate of the notification centre, the remote
    // notifications and the messaging client; the authorization request (alert, sound,
    // badge); the sign-in state listener that fetches the token and writes the document.
    void setUpAtLaunch();

    // This installation's id: stored on first use as an upper-case UUID, never renewed.
    QString deviceId();
    std::optional<AuthClient::ListenerHandle> authStateHandle() const { return m_authStateHandle; }

    void authorizationCompletion(bool granted, const std::optional<QString> &error);
    void didRegisterDeviceToken(const QByteArray &deviceToken);
    void didFailToRegister(const QString &error);
    void fetchMessagingToken(const std::optional<AuthUser> &user);
    void syncDeviceDocument(const QString &token);
    void handleBackgroundPush(const QVariantMap &payload);

    // UserNotificationCenterDelegate: never shown while the program is frontmost.
    void willPresentNotification(const UserNotificationRequest &request,
                                 std::function<void(int presentationOptions)> completionHandler) override;
    // RemoteNotificationsDelegate.
    void didRegisterForRemoteNotifications(const QByteArray &deviceToken) override;
    void didFailToRegisterForRemoteNotifications(const QString &error) override;
    void didReceiveRemoteNotification(const QVariantMap &payload) override;
    // MessagingDelegate.
    void didReceiveRegistrationToken(const std::optional<QString> &token) override;

private:
    UserNotifications &m_notifications;
    RemoteNotifications &m_remoteNotifications;
    MessagingClient &m_messaging;
    AuthClient &m_auth;
    DocumentDatabase &m_database;
    Preferences &m_preferences;
    MainLoop &m_mainLoop;
    PushHandlers m_handlers;
    std::mutex m_deviceIdMutex;
    std::optional<AuthClient::ListenerHandle> m_authStateHandle;
    // Callbacks from other threads reach the manager through this and skip it once it is gone.
    std::shared_ptr<PushNotificationManager *> m_self;
};
