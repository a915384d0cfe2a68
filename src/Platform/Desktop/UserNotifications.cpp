#include "Platform/Desktop/UserNotifications.h"

#include "Platform/Runtime/MainLoop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QVariantMap>

void UserNotifications::requestAuthorization(int, AuthorizationCompletion completion)
{
    if (completion)
        completion(true, std::nullopt);
}

void UserNotifications::getNotificationSettings(SettingsCompletion completion)
{
    if (completion)
        completion(UserNotificationAuthorizationStatus::authorized);
}

void UserNotifications::decidePresentation(const UserNotificationRequest &request,
                                           std::function<void(int)> present) const
{
    UserNotificationCenterDelegate *handler = delegate();
    if (!handler || !isApplicationFrontmost()) {
        present(kPresentationBanner | kPresentationList | kPresentationSound | kPresentationBadge);
        return;
    }
    handler->willPresentNotification(request, std::move(present));
}

void RecordingUserNotifications::add(const UserNotificationRequest &request, Completion completion)
{
    std::optional<QString> failure;
    {
        std::lock_guard lock(m_mutex);
        failure = m_failure;
    }
    if (!failure) {
        decidePresentation(request, [this, request](int options) {
            std::lock_guard lock(m_mutex);
            (options == 0 ? m_withheld : m_delivered).push_back(request);
        });
    }
    if (completion)
        completion(failure);
}

void RecordingUserNotifications::requestAuthorization(int options, AuthorizationCompletion completion)
{
    bool granted = false;
    std::optional<QString> error;
    {
        std::lock_guard lock(m_mutex);
        m_authorizationRequests.push_back(options);
        granted = m_grant;
        error = m_authorizationError;
        if (!error)
            m_status = granted ? UserNotificationAuthorizationStatus::authorized
                               : UserNotificationAuthorizationStatus::denied;
    }
    if (completion)
        completion(error ? false : granted, error);
}

void RecordingUserNotifications::getNotificationSettings(SettingsCompletion completion)
{
    UserNotificationAuthorizationStatus status;
    {
        std::lock_guard lock(m_mutex);
        ++m_settingsRequests;
        status = m_status;
    }
    if (completion)
        completion(status);
}

std::vector<UserNotificationRequest> RecordingUserNotifications::delivered() const
{
    std::lock_guard lock(m_mutex);
    return m_delivered;
}

std::vector<UserNotificationRequest> RecordingUserNotifications::withheld() const
{
    std::lock_guard lock(m_mutex);
    return m_withheld;
}

void RecordingUserNotifications::setFailure(std::optional<QString> error)
{
    std::lock_guard lock(m_mutex);
    m_failure = std::move(error);
}

void RecordingUserNotifications::setFrontmost(bool frontmost)
{
    std::lock_guard lock(m_mutex);
    m_frontmost = frontmost;
}

void RecordingUserNotifications::setAuthorizationAnswer(bool granted, std::optional<QString> error)
{
    std::lock_guard lock(m_mutex);
    m_grant = granted;
    m_authorizationError = std::move(error);
}

void RecordingUserNotifications::setAuthorizationStatus(UserNotificationAuthorizationStatus status)
{
    std::lock_guard lock(m_mutex);
    m_status = status;
}

std::vector<int> RecordingUserNotifications::authorizationRequests() const
{
    std::lock_guard lock(m_mutex);
    return m_authorizationRequests;
}

int RecordingUserNotifications::settingsRequestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_settingsRequests;
}

bool RecordingUserNotifications::isApplicationFrontmost() const
{
    std::lock_guard lock(m_mutex);
    return m_frontmost;
}

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

struct FreedesktopUserNotifications::State {
    QString busAddress;
    QString connectionName;
    std::mutex mutex;
    UserNotificationAuthorizationStatus status = UserNotificationAuthorizationStatus::notDetermined;

    QDBusConnection connection() const
    {
        if (busAddress.isEmpty())
            return QDBusConnection::sessionBus();
        return QDBusConnection::connectToBus(busAddress, connectionName);
    }

    // Calls the server on the main thread; `done` gets the reply or the error text.
    void call(const QDBusMessage &message, std::function<void(const QDBusMessage &reply)> done)
    {
        QDBusConnection bus = connection();
        if (!bus.isConnected()) {
            done(QDBusMessage::createError(QStringLiteral("org.freedesktop.DBus.Error.NoServer"),
                                           QStringLiteral("The session bus is not available")));
            return;
        }
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 5000));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [done = std::move(done)](QDBusPendingCallWatcher *finished) {
                             done(finished->reply());
                             finished->deleteLater();
                         });
    }
};

FreedesktopUserNotifications::FreedesktopUserNotifications(MainLoop &mainLoop, QString busAddress)
    : m_mainLoop(mainLoop), m_state(std::make_shared<State>())
{
    m_state->busAddress = std::move(busAddress);
    m_state->connectionName = QStringLiteral("dorv-notifications-%1").arg(quintptr(m_state.get()), 0, 16);
}

FreedesktopUserNotifications::~FreedesktopUserNotifications()
{
    if (!m_state->busAddress.isEmpty())
        QDBusConnection::disconnectFromBus(m_state->connectionName);
}

void FreedesktopUserNotifications::add(const UserNotificationRequest &request, Completion completion)
{
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->status == UserNotificationAuthorizationStatus::denied) {
            if (completion)
                completion(QStringLiteral("Notifications are not allowed"));
            return;
        }
    }
    decidePresentation(request, [this, request, completion](int options) {
        if (options == 0) {
            if (completion)
                completion(std::nullopt);
            return;
        }
        std::weak_ptr<State> weakState = m_state;
        m_mainLoop.post([weakState, request, completion] {
            auto state = weakState.lock();
            if (!state)
                return;
            QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
            QVariantMap hints;
            if (!request.playsSound)
                hints.insert(QStringLiteral("suppress-sound"), true);
            message << QStringLiteral("Dorv") << uint(0) << QString() << request.title << request.body
                    << QStringList() << hints << int(-1);
            state->call(message, [completion](const QDBusMessage &reply) {
                if (!completion)
                    return;
                if (reply.type() == QDBusMessage::ErrorMessage)
                    completion(reply.errorMessage());
                else
                    completion(std::nullopt);
            });
        });
    });
}

void FreedesktopUserNotifications::requestAuthorization(int, AuthorizationCompletion completion)
{
    std::weak_ptr<State> weakState = m_state;
    m_mainLoop.post([weakState, completion] {
        auto state = weakState.lock();
        if (!state)
            return;
        QDBusMessage message =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetServerInformation"));
        state->call(message, [weakState, completion](const QDBusMessage &reply) {
            const bool answered = reply.type() == QDBusMessage::ReplyMessage;
            if (auto state = weakState.lock()) {
                std::lock_guard lock(state->mutex);
                state->status = answered ? UserNotificationAuthorizationStatus::authorized
                                         : UserNotificationAuthorizationStatus::denied;
            }
            if (completion)
                completion(answered, std::nullopt);
        });
    });
}

void FreedesktopUserNotifications::getNotificationSettings(SettingsCompletion completion)
{
    UserNotificationAuthorizationStatus status;
    {
        std::lock_guard lock(m_state->mutex);
        status = m_state->status;
    }
    if (status == UserNotificationAuthorizationStatus::notDetermined) {
        if (completion)
            completion(status);
        return;
    }
    // A server may have started or ended since it was last asked.
    requestAuthorization(0, [completion](bool granted, const std::optional<QString> &) {
        if (completion)
            completion(granted ? UserNotificationAuthorizationStatus::authorized
                               : UserNotificationAuthorizationStatus::denied);
    });
}

bool FreedesktopUserNotifications::isApplicationFrontmost() const
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return QGuiApplication::applicationState() == Qt::ApplicationActive;
    return false;
}
