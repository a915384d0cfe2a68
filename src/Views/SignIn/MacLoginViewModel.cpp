/*
 * Runs the sign-in as a chain of asynchronous steps: the Apple credential, the backend sign-in
 * made with its token, then the user record. Each step starts in the callback of the one before;
 * an error leaves the chain through fail(), success through finish(), and a cancelled sign-in just
 * goes idle. The callbacks hold a weak pointer to the view model and a copy of the service
 * references, so a page destroyed midway ends the chain at the next callback.
 */
#include "Views/SignIn/MacLoginViewModel.h"

#include "Core/Services/FirebaseBackendService.h"
#include "Core/Services/MacAppleSignIn.h"
#include "Core/Services/UserService.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Console.h"

#include <QJsonObject>

namespace {

const QString failurePrefix = QStringLiteral("Sign in failed: ");

} // namespace

MacLoginViewModel::MacLoginViewModel(QObject *parent) : QObject(parent)
{
}

MacLoginViewModel::MacLoginViewModel(const Services &services, QObject *parent)
    : QObject(parent), m_services(services)
{
}

MacLoginViewModel::~MacLoginViewModel() = default;

const MacLoginViewModel::Services &MacLoginViewModel::services()
{
    if (!m_services) {
        PlatformServices &platform = PlatformServices::defaults();
        // Services holds references and cannot be assigned, so it is built in place.
        m_services.emplace(Services{MacAppleSignIn::shared(), FirebaseBackendService::shared(),
                                    *platform.standardPreferences, *platform.clock, *platform.notifications});
    }
    return *m_services;
}

QObject *MacLoginViewModel::providerSheet()
{
    // Null when the web session is not also a QObject.
    return dynamic_cast<QObject *>(&services().signIn.webSession());
}

void MacLoginViewModel::signInWithApple()
{
    if (m_isLoading)
        return;
    // Raised before the first asynchronous call, so a second press meets the guard above.
    setLoading(true);
    setErrorMessage(std::nullopt);
    QPointer<MacLoginViewModel> self(this);
    // Copied so that the later callbacks reach the services without going through the view model.
    const Services page = services();
    page.signIn.signIn([self, page](const std::optional<MacAppleSignIn::Credential> &credential,
                                    const std::optional<MacAppleSignIn::Failure> &failure) {
        if (!self)
            return;
        if (!credential) {
            // Read without a check: a missing credential must come with a failure.
            if (isCancellation(*failure)) {
                self->setLoading(false);
                return;
            }
            // A bad callback's own description already starts with the prefix.
            const auto *signInError = std::get_if<MacAppleSignIn::SignInError>(&*failure);
            self->fail(signInError ? signInError->localizedDescription()
                                   : failurePrefix + localizedDescription(*failure));
            return;
        }
        page.backend.signInWithApple(
            credential->idToken, credential->rawNonce,
            [self, page](const std::optional<QString> &userId, const std::optional<AuthError> &error) {
                if (!self)
                    return;
                if (!userId) {
                    // Without an error the message is the bare prefix.
                    self->fail(failurePrefix + (error ? error->localizedDescription() : QString()));
                    return;
                }
                consoleLog(QStringLiteral("✅ Firebase Auth successful, UID: ") + *userId);
                // Only the id is set here; the other fields keep their defaults.
                UserModel user;
                user.id = *userId;
                UserService(page.backend, page.preferences, page.clock, page.notifications)
                    .createUserIfNeeded(user, [self, user](const std::optional<UserServiceError> &failure) {
                        if (!self)
                            return;
                        if (failure)
                            self->fail(failurePrefix + describe(*failure));
                        else
                            self->finish(user);
                    });
            });
    });
}

void MacLoginViewModel::fail(const QString &message)
{
    // Idle first, so whoever reacts to the message can start a new attempt.
    setLoading(false);
    setErrorMessage(message);
}

void MacLoginViewModel::finish(const UserModel &user)
{
    setLoading(false);
    if (onComplete)
        onComplete(user);
    emit completed(user.toJson().toVariantMap());
}

void MacLoginViewModel::setLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
}

void MacLoginViewModel::setErrorMessage(const std::optional<QString> &message)
{
    // No message and an empty one count as different here, though QML reads both as an empty
    // string.
    if (message == m_errorMessage)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}
