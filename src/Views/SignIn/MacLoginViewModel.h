#pragma once

#include "Core/Models/UserModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

class BackendServiceProtocol;
class Clock;
class MacAppleSignIn;
class NotificationCenter;
class Preferences;

// The sign-in page: Sign in with Apple, the backend's sign-in with its token, the user's cloud
// document, then the signed-in user handed to the page's owner. Main thread only.
class MacLoginViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    // Empty when there is no message.
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    // The sheet that stands for the provider's page, when the web session has one.
    Q_PROPERTY(QObject *providerSheet READ providerSheet CONSTANT)

public:
    struct Services {
        MacAppleSignIn &signIn;
        BackendServiceProtocol &backend;
        Preferences &preferences;
        const Clock &clock;
        NotificationCenter &notifications;
    };

    // On the program's shared services, taken when first needed.
    explicit MacLoginViewModel(QObject *parent = nullptr);
    MacLoginViewModel(const Services &services, QObject *parent = nullptr);
    ~MacLoginViewModel() override;

    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    QObject *providerSheet();

    // Called once per successful sign-in with the user record the page built.
    std::function<void(const UserModel &user)> onComplete;

    // The "Sign in with Apple" button; does nothing while a flow runs.
    Q_INVOKABLE void signInWithApple();

signals:
    void isLoadingChanged();
    void errorMessageChanged();
    // The signed-in user's fields, for a QML owner.
    void completed(const QVariantMap &user);

private:
    const Services &services();
    void fail(const QString &message);
    void finish(const UserModel &user);
    void setLoading(bool loading);
    void setErrorMessage(const std::optional<QString> &message);

    std::optional<Services> m_services;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
};
