/*
 * Keeps the signed-in user in memory and in the preferences, and drops both copies when the
 * authentication client reports a sign-out. Saving and clearing change the preferences first and
 * then go through setCurrentUser, which emits the change signal, so a slot reading the preferences
 * finds them already updated. Client reports are handed to the main loop before they touch any
 * member.
 */
#include "Core/Models/AppState.h"

#include "Core/Models/JsonCoding.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"

#include <QPointer>
#include <QVariantMap>
#include <atomic>
#include <memory>

namespace {

const QString currentUserKey = QStringLiteral("currentUser");

} // namespace

std::optional<UserModel> loadStoredCurrentUser(const Preferences &standard)
{
    const std::optional<QByteArray> bytes = standard.data(currentUserKey);
    if (!bytes)
        return std::nullopt;
    return Json::tryDecode<UserModel>(*bytes);
}

AppState::AppState(Preferences &standard, AuthClient &auth, MainLoop &mainLoop, QObject *parent)
    : QObject(parent), m_standard(standard), m_auth(auth)
{
    setCurrentUser(loadStoredCurrentUser(m_standard));

    // The client calls a new listener at once with its state of the moment, which may not yet
    // know the stored user; that call is skipped so the stored user survives program start.
    auto firstCall = std::make_shared<std::atomic<bool>>(true);
    // The object may be destroyed between posting and running the task, so the pointer is checked
    // inside the task.
    QPointer<AppState> weakSelf(this);
    MainLoop *loop = &mainLoop;
    m_authStateHandle =
        m_auth.addStateDidChangeListener([firstCall, weakSelf, loop](const std::optional<AuthUser> &user) {
            // exchange() returns true just once, so exactly one call is skipped even if calls
            // overlap.
            if (firstCall->exchange(false))
                return;
            const bool signedOut = !user.has_value();
            loop->post([weakSelf, signedOut] {
                // A report with a user changes nothing here, and a sign-out with no user held
                // causes no write or signal.
                if (weakSelf && signedOut && weakSelf->m_currentUser)
                    weakSelf->clearCurrentUser();
            });
        });
}

AppState::~AppState()
{
    if (m_authStateHandle)
        m_auth.removeStateDidChangeListener(*m_authStateHandle);
}

AppState &AppState::shared()
{
    // The instance is never deleted, so its destructor does not run at program exit.
    static AppState *instance = [] {
        PlatformServices &services = PlatformServices::defaults();
        return new AppState(*services.standardPreferences, *services.auth, *services.mainLoop);
    }();
    return *instance;
}

void AppState::setCurrentUser(const std::optional<UserModel> &user)
{
    m_currentUser = user;
    // Emitted even when the new value equals the old one.
    emit currentUserChanged();
}

QVariant AppState::currentUserValue() const
{
    if (!m_currentUser)
        return {};
    return m_currentUser->toJson().toVariantMap();
}

void AppState::saveCurrentUser(const UserModel &user)
{
    try {
        // Encoding comes before the write, so if it throws, the bytes stored earlier stay in
        // place.
        m_standard.setData(currentUserKey, Json::serialize(user.toJson()));
    } catch (const EncodingError &) {
        // Not stored; the user is still shown.
    }
    setCurrentUser(user);
}

void AppState::clearCurrentUser()
{
    m_standard.remove(currentUserKey);
    m_standard.synchronize();
    setCurrentUser(std::nullopt);
}
