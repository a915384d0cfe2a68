/*
 * Ties push registration to the signed-in account and turns background pushes into a reload.
 * Control starts in setUpAtLaunch, which installs the delegates, asks for authorization and adds
 * the auth listener. A messaging token arrives either from the fetch after an auth change or from
 * the client's refresh callback, and both paths end in syncDeviceDocument. Posted and fetched
 * callbacks hold a weak pointer to m_self, so one that outlives the manager does nothing. A
 * background push runs the two handlers given to the constructor, with the schedule check passed
 * as the reload's completion.
 */
#include "Core/Managers/Shell/PushNotificationManager.h"

#include "Core/Managers/Sync/DataManager.h"
#include "Core/Managers/Triggers/MacScheduleManager.h"
#include "Core/Services/FirebaseBackendService.h"
#include "Platform/Cloud/DocumentDatabase.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"

#include <QUuid>

const QString PushNotificationManager::deviceIdKey = QStringLiteral("PushNotificationManager.deviceId");

PushNotificationManager::PushNotificationManager(UserNotifications &notifications,
                                                 RemoteNotifications &remoteNotifications,
                                                 MessagingClient &messaging, AuthClient &auth,
                                                 DocumentDatabase &database, Preferences &preferences,
                                                 MainLoop &mainLoop, PushHandlers handlers, QObject *parent)
    : QObject(parent), m_notifications(notifications), m_remoteNotifications(remoteNotifications),
      m_messaging(messaging), m_auth(auth), m_database(database), m_preferences(preferences), m_mainLoop(mainLoop),
      m_handlers(std::move(handlers)), m_self(std::make_shared<PushNotificationManager *>(this))
{
}

PushNotificationManager::~PushNotificationManager()
{
    // Each delegate is cleared only while it is still this manager, so a delegate that another
    // object installed later stays in place.
    if (m_notifications.delegate() == this)
        m_notifications.setDelegate(nullptr);
    if (m_remoteNotifications.delegate() == this)
        m_remoteNotifications.setDelegate(nullptr);
    if (m_messaging.delegate() == this)
        m_messaging.setDelegate(nullptr);
    // The handle exists only after setUpAtLaunch; a manager that was never set up has no listener
    // to remove.
    if (m_authStateHandle)
        m_auth.removeStateDidChangeListener(*m_authStateHandle);
}

PushNotificationManager &PushNotificationManager::shared()
{
    // Built once on first use and never deleted, so the destructor above does not run for this
    // instance.
    static PushNotificationManager *instance = [] {
        PlatformServices &services = PlatformServices::defaults();
        // The handlers look up the two managers when a push runs them, so making this instance
        // does not create either of them.
        PushHandlers handlers{
            [](std::function<void()> completion) { DataManager::shared().loadFromBackend(std::move(completion)); },
            [] { MacScheduleManager::shared().checkForActiveSchedules(); }};
        FirebaseBackendService &backend = FirebaseBackendService::shared();
        return new PushNotificationManager(*services.userNotifications, *services.remoteNotifications,
                                           *services.messaging, backend.auth(), backend.db(),
                                           *services.standardPreferences, *services.mainLoop, std::move(handlers));
    }();
    return *instance;
}

void PushNotificationManager::setUpAtLaunch()
{
    // Delegates are set before the authorization request, so a registration result or token that
    // follows from it already has a receiver.
    m_notifications.setDelegate(this);
    m_remoteNotifications.setDelegate(this);
    m_messaging.setDelegate(this);

    // The loop is captured as its own pointer: a callback can post without touching the manager,
    // and the weak pointer is locked only inside the posted task.
    std::weak_ptr<PushNotificationManager *> weak = m_self;
    MainLoop *loop = &m_mainLoop;
    m_notifications.requestAuthorization(kAuthorizationAlert | kAuthorizationSound | kAuthorizationBadge,
                                         [weak, loop](bool granted, const std::optional<QString> &error) {
                                             loop->post([weak, granted, error] {
                                                 if (auto self = weak.lock())
                                                     (*self)->authorizationCompletion(granted, error);
                                             });
                                         });
    // A sign-out reports no user here, and fetchMessagingToken then returns at once.
    m_authStateHandle = m_auth.addStateDidChangeListener([weak, loop](const std::optional<AuthUser> &user) {
        loop->post([weak, user] {
            if (auto self = weak.lock())
                (*self)->fetchMessagingToken(user);
        });
    });
}

QString PushNotificationManager::deviceId()
{
    // The lock spans the read and the write. Without it, two first calls at the same time could
    // each create an id and return different ones.
    std::lock_guard lock(m_deviceIdMutex);
    // An empty stored text counts as no id and is replaced.
    if (const auto stored = m_preferences.string(deviceIdKey); stored && !stored->isEmpty())
        return *stored;
    const QString created = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    m_preferences.setString(deviceIdKey, created);
    return created;
}

void PushNotificationManager::authorizationCompletion(bool granted, const std::optional<QString> &error)
{
    // An error ends the launch chain here without registering. A plain refusal, granted=false
    // without an error, goes on to the registration below.
    if (error) {
        consoleLog(QStringLiteral("⚠️ [Push] requestAuthorization error: ") + *error);
        return;
    }
    consoleLog(QStringLiteral("ℹ️ [Push] Notification authorization granted=")
               + (granted ? QStringLiteral("true") : QStringLiteral("false")));
    // Whatever the answer: background pushes need no permission to show anything.
    std::weak_ptr<PushNotificationManager *> weak = m_self;
    m_mainLoop.post([weak] {
        if (auto self = weak.lock())
            (*self)->m_remoteNotifications.registerForRemoteNotifications();
    });
}

void PushNotificationManager::didRegisterDeviceToken(const QByteArray &deviceToken)
{
    // The messaging client gets the raw bytes; the log line tells only their number.
    m_messaging.setPlatformToken(deviceToken);
    consoleLog(QStringLiteral("ℹ️ [Push] APNs token received (%1 bytes)").arg(deviceToken.size()));
}

void PushNotificationManager::didFailToRegister(const QString &error)
{
    consoleLog(QStringLiteral("⚠️ [Push] APNs registration failed: ") + error);
}

void PushNotificationManager::fetchMessagingToken(const std::optional<AuthUser> &user)
{
    if (!user)
        return;
    std::weak_ptr<PushNotificationManager *> weak = m_self;
    m_messaging.token([weak](const std::optional<QString> &token, const std::optional<QString> &error) {
        // The error is checked first, then a missing token; only a real token goes on to the
        // upload.
        if (error) {
            consoleLog(QStringLiteral("⚠️ [Push] Fetch FCM token failed: ") + *error);
            return;
        }
        if (!token)
            return;
        if (auto self = weak.lock())
            (*self)->syncDeviceDocument(*token);
    });
}

void PushNotificationManager::syncDeviceDocument(const QString &token)
{
    // The user is read again here, since the account may have changed while the token was being
    // fetched. The token goes under whoever is signed in now.
    const std::optional<AuthUser> user = m_auth.currentUser();
    if (!user) {
        consoleLog(QStringLiteral("ℹ️ [Push] No signed-in user yet — will sync on auth change"));
        return;
    }
    const QString device = deviceId();
    // Written with a merge, so other fields of the device document stay. The path uses the stored
    // device id, so a refreshed token overwrites the old one instead of adding a second document.
    const DocumentFields fields{{QStringLiteral("fcmToken"), token},
                                {QStringLiteral("platform"), QStringLiteral("macos")},
                                {QStringLiteral("updatedAt"), DocumentValue::serverTimestamp()}};
    const QString path = DocumentDatabase::userDocumentPath(user->uid) + QStringLiteral("/devices/") + device;
    // The completion captures just the id text, so it may run after the manager is gone.
    m_database.setData(path, fields, SetOption::Merge, [device](const std::optional<DocumentError> &error) {
        if (error)
            consoleLog(QStringLiteral("⚠️ [Push] Device token upload failed: ") + error->localizedDescription());
        else
            consoleLog(QStringLiteral("✅ [Push] Device token synced (device=") + device.left(8) + QStringLiteral("…)"));
    });
}

void PushNotificationManager::handleBackgroundPush(const QVariantMap &payload)
{
    // The kind is only logged; a payload without it is handled the same way.
    const auto kind = payload.constFind(QStringLiteral("kind"));
    consoleLog(QStringLiteral("ℹ️ [Push] Background push received: ")
               + (kind == payload.constEnd() ? QStringLiteral("unknown") : kind->toString()));
    std::weak_ptr<PushNotificationManager *> weak = m_self;
    m_mainLoop.post([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        // Copied out of the manager, because the reload may finish after the manager is gone and
        // the check must still be callable then.
        PushHandlers handlers = (*self)->m_handlers;
        auto check = [handlers] {
            if (handlers.checkForActiveSchedules)
                handlers.checkForActiveSchedules();
        };
        // The check runs as the reload's completion, so it sees the reloaded schedules. With no
        // reload handler it runs directly.
        if (handlers.reloadFromBackend)
            handlers.reloadFromBackend(check);
        else
            check();
    });
}

void PushNotificationManager::willPresentNotification(const UserNotificationRequest &,
                                                      std::function<void(int presentationOptions)> completionHandler)
{
    // Zero means no banner, sound or badge. The handler is still called, so the notification
    // centre gets its answer.
    if (completionHandler)
        completionHandler(0);
}

void PushNotificationManager::didRegisterForRemoteNotifications(const QByteArray &deviceToken)
{
    didRegisterDeviceToken(deviceToken);
}

void PushNotificationManager::didFailToRegisterForRemoteNotifications(const QString &error)
{
    didFailToRegister(error);
}

void PushNotificationManager::didReceiveRemoteNotification(const QVariantMap &payload)
{
    handleBackgroundPush(payload);
}

void PushNotificationManager::didReceiveRegistrationToken(const std::optional<QString> &token)
{
    if (!token)
        return;
    consoleLog(QStringLiteral("ℹ️ [Push] FCM token refreshed"));
    syncDeviceDocument(*token);
}
