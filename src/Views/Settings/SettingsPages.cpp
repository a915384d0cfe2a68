/*
 * Backs the settings pages: the shared switches and rule removal, the Settings and General tabs,
 * the eye-break tab and the account tab. The pages keep little state of their own; they read the
 * managers handed to them and forward the managers' change signals to QML. SettingsControls does
 * the shared work through SettingsServices, and its two subclasses decide when the rules section
 * shows and what is logged after a removal. Its refreshState() must run when a page is shown,
 * because the login item and the rules are read there and not watched. Results that arrive later
 * are applied through the main loop behind guarded pointers.
 */
#include "Views/Settings/SettingsPages.h"

#include "Core/Managers/DorvScreen/DorvScreenManager.h"
#include "Core/Managers/Sessions/MacDorvingManager.h"
#include "Core/Managers/Sessions/StrictModeManager.h"
#include "Core/Managers/Shell/MacAppDelegate.h"
#include "Core/Models/AppState.h"
#include "Core/Services/FirebaseBackendService.h"
#include "Core/Services/UserService.h"
#include "Platform/Desktop/LoginItem.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/WebsiteRulesChoice.h"
#include "Platform/System/SystemInfo.h"

#include <QPointer>

SettingsServices SettingsServices::defaults()
{
    PlatformServices &platform = PlatformServices::defaults();
    SettingsServices services = forEngine(MacDorvingManager::shared(), platform.loginItem, &StrictModeManager::shared(),
                                          platform.mainLoop, platform.standardPreferences);
    services.systemInfo = platform.systemInfo;
    return services;
}

// The three functions capture the engine by reference, so it must outlive this struct and every
// copy of it. systemInfo stays null here; defaults() fills it in afterwards.
SettingsServices SettingsServices::forEngine(MacDorvingManager &engine, LoginItem *loginItem,
                                             StrictModeManager *strictMode, MainLoop *mainLoop,
                                             Preferences *preferences)
{
    SettingsServices services;
    services.loginItem = loginItem;
    services.strictMode = strictMode;
    services.mainLoop = mainLoop;
    services.preferences = preferences;
    services.hasRunningSessions = [&engine] { return !engine.currentSessions().isEmpty(); };
    services.hasDorvingRules = [&engine] { return engine.hasDorvingRules(); };
    services.removeRules = [&engine](std::function<void(bool)> result) {
        engine.removeRulesFromSettings(std::move(result));
    };
    return services;
}

// MARK: - Shared controls

SettingsControls::SettingsControls(SettingsServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    // Strict mode is not cached in this class, so this forward is what tells QML about a change,
    // whether it came from this page or from elsewhere. The strictMode pointer must therefore be
    // set.
    connect(m_services.strictMode, &StrictModeManager::isStrictModeEnabledChanged, this,
            &SettingsControls::isStrictModeEnabledChanged);
}

void SettingsControls::setLaunchAtLogin(bool value)
{
    if (m_launchAtLogin == value)
        return;
    m_launchAtLogin = value;
    emit launchAtLoginChanged();
}

// The value is stored before it is applied, so that a revert posted by applyLaunchAtLogin()
// differs from the stored value and gets past the equality check in setLaunchAtLogin().
void SettingsControls::setLaunchAtLoginByUser(bool value)
{
    if (m_launchAtLogin == value)
        return;
    setLaunchAtLogin(value);
    applyLaunchAtLogin(value);
}

// Registers or unregisters the login item and puts the switch back when the system did not follow.
// loginItem and mainLoop must be set. The reverts go through setLaunchAtLogin(), not the user's
// setter, which would call this method again.
void SettingsControls::applyLaunchAtLogin(bool value)
{
    LoginItem &item = *m_services.loginItem;
    const std::optional<QString> error = value ? item.registerItem() : item.unregisterItem();
    QPointer<SettingsControls> self(this);
    if (!error) {
        if (!value) {
            consoleLog(QStringLiteral("✅ Launch at Login disabled"));
        } else if (item.status() == LoginItem::Status::requiresApproval) {
            // Registration can succeed and still wait for the user's approval. The system settings
            // are opened and the switch goes back to off, since the item is not active yet; a
            // later refreshState() shows it as on once its status is enabled.
            item.openLoginItemsSettings();
            m_services.mainLoop->post([self] {
                if (self)
                    self->setLaunchAtLogin(false);
            });
        } else {
            consoleLog(QStringLiteral("✅ Launch at Login enabled"));
        }
        return;
    }
    consoleLog(QStringLiteral("❌ Failed to set launch at login: ") + *error);
    if (value && item.status() == LoginItem::Status::requiresApproval)
        item.openLoginItemsSettings();
    // Restores the opposite of what was asked: a failed switch-on goes back to off, a failed
    // switch-off back to on. Posting it lets the setter that started this finish first, and the
    // guarded pointer covers a page closed meanwhile.
    m_services.mainLoop->post([self, value] {
        if (self)
            self->setLaunchAtLogin(!value);
    });
}

bool SettingsControls::isStrictModeEnabled() const
{
    return m_services.strictMode->isStrictModeEnabled();
}

// Emits nothing itself; the signal comes back from the manager through the connection made in the
// constructor.
void SettingsControls::setStrictModeEnabled(bool enabled)
{
    m_services.strictMode->setStrictModeEnabled(enabled);
}

// An unset function counts as no running session.
bool SettingsControls::hasRunningSessions() const
{
    return m_services.hasRunningSessions && m_services.hasRunningSessions();
}

void SettingsControls::refreshState()
{
    // Only the enabled status shows as on, so an item that still awaits approval reads as off.
    setLaunchAtLogin(m_services.loginItem->status() == LoginItem::Status::enabled);
    m_hasFirewallRules = m_services.hasDorvingRules && m_services.hasDorvingRules();
    emit rulesStateChanged();
}

// Does nothing while a session runs, since its rules are in use, or while an earlier removal is
// pending. The flag is raised before the call so that a second click is turned away.
void SettingsControls::removeFirewallRules()
{
    if (hasRunningSessions() || m_isRemovingRules)
        return;
    m_isRemovingRules = true;
    emit rulesStateChanged();
    QPointer<SettingsControls> self(this);
    m_services.removeRules([self](bool success) {
        if (self)
            self->finishFirewallRuleRemoval(success);
    });
}

// Applies the result in a posted step. The busy flag drops on success and on failure alike, so a
// failed removal can be tried again, and m_hasFirewallRules stays as it was in that case.
// didFinishRemoval() comes last, when the page already shows the new state.
void SettingsControls::finishFirewallRuleRemoval(bool success)
{
    QPointer<SettingsControls> self(this);
    m_services.mainLoop->post([self, success] {
        if (!self)
            return;
        self->m_isRemovingRules = false;
        if (success)
            self->m_hasFirewallRules = false;
        emit self->rulesStateChanged();
        self->didFinishRemoval(success);
    });
}

// Decided when the program is built, which is why the property can be CONSTANT.
bool SettingsControls::showsWebsiteRulesOnThisSystem()
{
#ifdef Q_OS_LINUX
    return true;
#else
    return false;
#endif
}

bool SettingsControls::websiteRulesOnThisSystem() const
{
    return m_services.preferences && WebsiteRulesChoice::onThisSystemSetting(*m_services.preferences);
}

// Without a preferences store there is nowhere to keep the choice, so the call is ignored and the
// getter goes on returning false. The signal follows the write, because the getter reads the store
// again.
void SettingsControls::setWebsiteRulesOnThisSystem(bool enabled)
{
    if (!m_services.preferences || websiteRulesOnThisSystem() == enabled)
        return;
    m_services.preferences->setValue(QString::fromLatin1(PlatformServices::websiteRulesOnThisSystemKey), enabled);
    emit websiteRulesOnThisSystemChanged();
}

// MARK: - Settings tab

MacSettingsView::MacSettingsView(QObject *parent)
    : MacSettingsView(
          SettingsServices::defaults(), AppState::shared(),
          []() -> std::optional<QString> {
              // Returns the error as text, or nothing on success, which is the form signOut()
              // expects.
              UserService service(FirebaseBackendService::shared());
              if (const auto error = service.signOut())
                  return error->localizedDescription();
              return std::nullopt;
          },
          PlatformServices::defaults().paths->infoList(), parent)
{
}

MacSettingsView::MacSettingsView(SettingsServices services, AppState &appState, SignOut signOut,
                                 QVariantMap infoList, QObject *parent)
    : SettingsControls(std::move(services), parent), m_appState(appState), m_signOut(std::move(signOut)),
      m_infoList(std::move(infoList))
{
    // The user is read from AppState at each call, so appState must outlive this page and this
    // signal is what refreshes the user properties.
    connect(&m_appState, &AppState::currentUserChanged, this, &MacSettingsView::userChanged);
}

bool MacSettingsView::showsRulesSection() const
{
    return hasFirewallRules() && !hasRunningSessions();
}

bool MacSettingsView::hasUser() const
{
    return m_appState.currentUser().has_value();
}

QString MacSettingsView::userIdText() const
{
    const auto user = m_appState.currentUser();
    return user ? userIdText(user->id) : QString();
}

// The dots are added whatever the length: "abcdefghij" becomes "abcdefgh...", and "abc" becomes
// "abc...".
QString MacSettingsView::userIdText(const QString &id)
{
    return id.left(8) + QStringLiteral("...");
}

// The fallback applies to services built by forEngine() alone, which leave systemInfo null.
QString MacSettingsView::platformName() const
{
    return m_services.systemInfo ? m_services.systemInfo->platformName() : QStringLiteral("Linux");
}

QString MacSettingsView::versionText() const
{
    return versionText(m_infoList);
}

QString MacSettingsView::versionText(const QVariantMap &infoList)
{
    const QVariant value = infoList.value(QStringLiteral("CFBundleShortVersionString"));
    // A missing key gives an invalid QVariant, which fails this test just as a value of another
    // type does; a number is not converted to text.
    if (value.typeId() != QMetaType::QString)
        return QStringLiteral("Unknown");
    return value.toString();
}

// The local user is cleared only after the sign-out went through; on an error the page keeps
// showing the user. An empty sign-out function counts as success.
void MacSettingsView::signOut()
{
    if (const std::optional<QString> error = m_signOut ? m_signOut() : std::nullopt) {
        consoleLog(QStringLiteral("❌ Sign out error: ") + *error);
        return;
    }
    m_appState.clearCurrentUser();
}

// MARK: - General tab

GeneralSettingsView::GeneralSettingsView(QObject *parent) : GeneralSettingsView(SettingsServices::defaults(), parent)
{
}

GeneralSettingsView::GeneralSettingsView(SettingsServices services, QObject *parent)
    : SettingsControls(std::move(services), parent)
{
}

void GeneralSettingsView::refreshState()
{
    // Must be set before the base call, which emits rulesStateChanged(): QML reads canRemoveRules
    // and showsRulesSection again on that signal and would otherwise get the old answer.
    m_canRemoveRules = !hasRunningSessions();
    SettingsControls::refreshState();
}

void GeneralSettingsView::didFinishRemoval(bool success)
{
    consoleLog(success ? QStringLiteral("✅ Firewall rules removed manually from settings")
                       : QStringLiteral("❌ Failed to remove firewall rules from settings"));
}

// MARK: - Eye-break tab

const QList<int> DorvScreenQuickSettings::intervalChoices{15, 20, 30, 45, 60};
// Positions in this list are the indexes QML passes to chooseDuration() and match durationLabels()
// entry by entry.
const QList<int> DorvScreenQuickSettings::durationChoices{10, 20, 30};

DorvScreenQuickSettings::DorvScreenQuickSettings(QObject *parent)
    : DorvScreenQuickSettings(DorvScreenManager::shared(), parent)
{
}

DorvScreenQuickSettings::DorvScreenQuickSettings(DorvScreenManager &manager, QObject *parent)
    : QObject(parent), m_manager(manager)
{
    // The settings live in the manager alone, so the page learns of changes, including its own,
    // through these forwards. The manager must outlive this object.
    connect(&m_manager, &DorvScreenManager::settingsChanged, this, &DorvScreenQuickSettings::settingsChanged);
    connect(&m_manager, &DorvScreenManager::isPausedChanged, this, &DorvScreenQuickSettings::isPausedChanged);
    connect(&m_manager, &DorvScreenManager::countdownRestarted, this, &DorvScreenQuickSettings::countdownRestarted);
}

bool DorvScreenQuickSettings::isEnabled() const
{
    return m_manager.settings().isEnabled;
}

// The early return keeps an unchanged value from starting or stopping the breaks again. The
// settings are stored first, so the manager already holds the new value when start() or stop()
// runs.
void DorvScreenQuickSettings::setEnabled(bool enabled)
{
    if (isEnabled() == enabled)
        return;
    DorvScreenSettings settings = m_manager.settings();
    settings.isEnabled = enabled;
    m_manager.setSettings(settings);
    if (enabled)
        m_manager.start();
    else
        m_manager.stop();
}

int DorvScreenQuickSettings::intervalIndex() const
{
    return int(intervalChoices.indexOf(m_manager.settings().intervalMinutes));
}

int DorvScreenQuickSettings::durationIndex() const
{
    return int(durationChoices.indexOf(m_manager.settings().breakDurationSeconds));
}

// Takes a position, not minutes: index 2 stores 30. An index of -1 or past the end is ignored, as
// is the current choice. If the stored value is, say, 25, intervalIndex() is -1 and every valid
// index is accepted.
void DorvScreenQuickSettings::chooseInterval(int index)
{
    if (index < 0 || index >= intervalChoices.size() || index == intervalIndex())
        return;
    // A copy is changed and handed back whole, so the other settings keep their values.
    DorvScreenSettings settings = m_manager.settings();
    settings.intervalMinutes = intervalChoices[index];
    m_manager.setSettings(settings);
}

// Works like chooseInterval() but in seconds: index 1 stores 20.
void DorvScreenQuickSettings::chooseDuration(int index)
{
    if (index < 0 || index >= durationChoices.size() || index == durationIndex())
        return;
    DorvScreenSettings settings = m_manager.settings();
    settings.breakDurationSeconds = durationChoices[index];
    m_manager.setSettings(settings);
}

bool DorvScreenQuickSettings::isPaused() const
{
    return m_manager.isPaused();
}

QStringList DorvScreenQuickSettings::intervalLabels()
{
    QStringList labels;
    for (const int minutes : intervalChoices)
        labels.append(QString::number(minutes) + QStringLiteral(" min"));
    return labels;
}

QStringList DorvScreenQuickSettings::durationLabels()
{
    QStringList labels;
    for (const int seconds : durationChoices)
        labels.append(QString::number(seconds) + QStringLiteral(" sec"));
    return labels;
}

// This is a method without a change signal of its own, so the page has to call it again to keep
// the time moving; countdownRestarted() tells it when the value has jumped.
QString DorvScreenQuickSettings::nextBreakText() const
{
    return MacAppDelegate::countdownText(m_manager.timeUntilNextBreak());
}

// MARK: - Account tab

AccountSettingsView::AccountSettingsView(QObject *parent) : AccountSettingsView(AppState::shared(), parent) {}

AccountSettingsView::AccountSettingsView(AppState &appState, QObject *parent) : QObject(parent), m_appState(appState)
{
    connect(&m_appState, &AppState::currentUserChanged, this, &AccountSettingsView::userChanged);
}

bool AccountSettingsView::hasUser() const
{
    return m_appState.currentUser().has_value();
}

// Empty when nobody is signed in; the "User" fallback is only for a signed-in user with neither
// name nor e-mail.
QString AccountSettingsView::signedInAs() const
{
    const auto user = m_appState.currentUser();
    return user ? signedInAs(*user) : QString();
}

QString AccountSettingsView::signedInAs(const UserModel &user)
{
    if (user.name)
        return *user.name;
    if (user.email)
        return *user.email;
    return QStringLiteral("User");
}
