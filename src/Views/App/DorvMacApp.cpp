/*
 * Decides which of three root screens shows, and carries out what the screens and the application
 * menu ask for. The choice is not stored: rootContent works it out from the onboarding preference
 * and the current user, and rootContentChanged tells listeners to ask again. Finishing onboarding
 * sets the preference and signals directly, while signing in saves the user on the main loop and
 * relies on AppState's own signal. Menu actions arrive as strings and go to callbacks in the
 * services, except settings, which is emitted as a signal.
 */
#include "Views/App/DorvMacApp.h"

#include "Core/Models/AppState.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/Cloud/AnalyticsClient.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Views/Onboarding/MacOnboardingPresenter.h"

#include <QJsonObject>
#include <QQmlEngine>

DorvMacApp::DorvMacApp(Services services, std::optional<OnboardingServices> onboarding, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_onboarding(std::move(onboarding))
{
    // Passes on sign-in and sign-out as a root change; completeSignIn emits nothing itself and
    // depends on this connection.
    connect(&m_services.appState, &AppState::currentUserChanged, this, &DorvMacApp::rootContentChanged);
}

DorvMacApp::RootContent DorvMacApp::rootContent(bool hasCompletedMacOnboarding, bool hasCurrentUser)
{
    // Onboarding takes precedence over a user who is already signed in; only once it is completed
    // does the user decide between main and sign-in.
    if (!hasCompletedMacOnboarding)
        return RootContent::onboarding;
    return hasCurrentUser ? RootContent::main : RootContent::signIn;
}

QString DorvMacApp::name(RootContent content)
{
    switch (content) {
    case RootContent::onboarding:
        return QStringLiteral("onboarding");
    case RootContent::signIn:
        return QStringLiteral("signIn");
    case RootContent::main:
        break;
    }
    return QStringLiteral("main");
}

bool DorvMacApp::hasCompletedMacOnboarding() const
{
    return m_services.preferences.boolForKey(hasCompletedMacOnboardingKey);
}

DorvMacApp::RootContent DorvMacApp::rootContent() const
{
    const bool completed = hasCompletedMacOnboarding();
    // The current user is not looked at while onboarding shows.
    return rootContent(completed, completed && m_services.appState.currentUser().has_value());
}

void DorvMacApp::completeOnboarding()
{
    // Stored before the signal, because a listener that calls rootContent in response reads this
    // preference and would otherwise still get onboarding.
    m_services.preferences.setBool(hasCompletedMacOnboardingKey, true);
    emit rootContentChanged();
    m_services.analytics.capture(QStringLiteral("onboarding_completed"),
                                 {{QStringLiteral("platform"), QStringLiteral("mac")}});
}

void DorvMacApp::completeSignIn(const UserModel &user)
{
    MainLoop &loop = m_services.mainLoop;
    // The posted block holds copies of the services and the user and does not capture this, so it
    // does not need this object to be alive when it runs.
    const Services services = m_services;
    loop.post([services, user] {
        services.appState.saveCurrentUser(user);
        // The listener restarts after the backend load calls back, or at once when there is no
        // loader. The user is saved before either, so both start with the new user in place. The
        // callback takes its own copy because it may run after the posted block has ended.
        const auto restart = services.restartRealtimeListener;
        if (services.loadFromBackend)
            services.loadFromBackend([restart] {
                if (restart)
                    restart();
            });
        else if (restart)
            restart();
    });
}

void DorvMacApp::completeSignIn(const QVariantMap &user)
{
    // Decoding happens here, before anything is posted, so a map that is not a user leaves the
    // state untouched and the sign-in screen in place.
    try {
        completeSignIn(UserModel::fromJson(QJsonObject::fromVariantMap(user)));
    } catch (const DecodingError &) {
        // The sign-in page hands over what the user service stored; anything else is not a user.
    }
}

QList<DorvMacApp::MenuRow> DorvMacApp::applicationMenu()
{
    // The second string of a row is what performApplicationMenuAction compares, so a new or
    // renamed action needs its branch there too; an unknown one is ignored without a message.
    return {
        {QStringLiteral("About Dorv"), QStringLiteral("about"), QString()},
        {QStringLiteral("Check for Updates…"), QStringLiteral("checkForUpdates"), QString()},
        {QString(), QString(), QString()},
        {QStringLiteral("Settings…"), QStringLiteral("settings"), QStringLiteral("Ctrl+,")},
        {QString(), QString(), QString()},
        {QStringLiteral("Quit Dorv"), QStringLiteral("quit"), QStringLiteral("Ctrl+Q")},
    };
}

QVariantList DorvMacApp::applicationMenuRows() const
{
    QVariantList rows;
    for (const MenuRow &row : applicationMenu())
        rows.append(QVariantMap{{QStringLiteral("title"), row.title},
                                {QStringLiteral("action"), row.action},
                                {QStringLiteral("shortcut"), row.shortcut}});
    return rows;
}

void DorvMacApp::performApplicationMenuAction(const QString &action)
{
    // Calling an empty std::function throws, so an action whose callback was not supplied does
    // nothing instead.
    const auto run = [](const std::function<void()> &operation) {
        if (operation)
            operation();
    };
    if (action == QLatin1String("about"))
        run(m_services.showAbout);
    else if (action == QLatin1String("checkForUpdates"))
        run(m_services.checkForUpdates);
    else if (action == QLatin1String("settings"))
        emit settingsRequested();
    else if (action == QLatin1String("quit"))
        run(m_services.terminate);
}

MacOnboardingPresenter *DorvMacApp::makeOnboardingPresenter(QObject *owner)
{
    // Callers must expect null when the app was built without onboarding services.
    if (!m_onboarding)
        return nullptr;
    // Each call makes a new presenter with the given owner as its parent; with a null owner the
    // caller has to delete it.
    auto *presenter = new MacOnboardingPresenter(*m_onboarding, owner);
    // The card that owns it deletes it, never the script engine.
    QQmlEngine::setObjectOwnership(presenter, QQmlEngine::CppOwnership);
    return presenter;
}
