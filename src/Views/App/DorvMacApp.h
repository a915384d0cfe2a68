#pragma once

#include "Core/Models/UserModel.h"
#include "Views/Onboarding/MacOnboardingPresenter.h"
#include "Views/Onboarding/OnboardingServices.h"

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

class AnalyticsClient;
class AppState;
class Preferences;

// The program's description: what the main window shows (onboarding until it is finished
// once, then the main view for a signed-in user and the sign-in page otherwise) and the two
// handlers that move it on. Main thread only.
class DorvMacApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The program makes its description")
    Q_PROPERTY(QString rootContent READ rootContentName NOTIFY rootContentChanged)
    Q_PROPERTY(bool hasCompletedMacOnboarding READ hasCompletedMacOnboarding NOTIFY rootContentChanged)
    Q_PROPERTY(QVariantList applicationMenuRows READ applicationMenuRows CONSTANT)

public:
    enum class RootContent { onboarding, signIn, main };

    static inline const QString hasCompletedMacOnboardingKey = QStringLiteral("HasCompletedMacOnboarding");

    struct Services {
        Preferences &preferences;
        AppState &appState;
        AnalyticsClient &analytics;
        MainLoop &mainLoop;
        // The data manager's load of the user's cloud document; the completion runs when done,
        // also after a failure.
        std::function<void(std::function<void()> completion)> loadFromBackend;
        std::function<void()> restartRealtimeListener;
        // The application menu's commands.
        std::function<void()> showAbout;
        std::function<void()> checkForUpdates;
        std::function<void()> terminate;
    };

    // One row of the application menu; an empty title is a separator.
    struct MenuRow {
        QString title;
        QString action;
        QString shortcut;
        bool operator==(const MenuRow &) const = default;
    };

    // `onboarding` is given to each new onboarding presenter; none in tests that make none.
    DorvMacApp(Services services, std::optional<OnboardingServices> onboarding = std::nullopt,
               QObject *parent = nullptr);

    // The choice itself, from the stored flag and whether a user is signed in.
    static RootContent rootContent(bool hasCompletedMacOnboarding, bool hasCurrentUser);
    static QString name(RootContent content);

    RootContent rootContent() const;
    QString rootContentName() const { return name(rootContent()); }
    bool hasCompletedMacOnboarding() const;

    // The onboarding card's `finished`: stores the flag, then captures "onboarding_completed".
    Q_INVOKABLE void completeOnboarding();
    // The sign-in page's completion: saves the user, then loads the cloud data and restarts the
    // realtime listener, after this returns.
    void completeSignIn(const UserModel &user);
    Q_INVOKABLE void completeSignIn(const QVariantMap &user);
    // The application menu: about, "Check for Updates…" right after it, settings and quit;
    // nothing in it opens a second main window.
    static QList<MenuRow> applicationMenu();
    QVariantList applicationMenuRows() const;
    // "settings" asks the window for the settings window; the others run their command.
    Q_INVOKABLE void performApplicationMenuAction(const QString &action);
    // A new presenter for the onboarding card, owned by `owner`.
    Q_INVOKABLE MacOnboardingPresenter *makeOnboardingPresenter(QObject *owner);

signals:
    void rootContentChanged();
    void settingsRequested();

private:
    Services m_services;
    std::optional<OnboardingServices> m_onboarding;
};
