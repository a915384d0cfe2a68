/*
 * Presents the break manager's settings and live state to the settings page and carries the page's
 * edits and commands back. Settings are not cached here: reads go to the manager's record, and an
 * edit copies that record, changes one field and hands the whole copy over, after which the
 * manager's signal makes the page read again. What the page offers also depends on the session
 * description and on permissions, which decide the limitation texts and the hints. The static
 * helpers turn values into picker positions, labels and countdown texts.
 */
#include "Views/DorvScreen/DorvScreenSettingsViewModel.h"

#include "Core/Managers/DorvScreen/DorvScreenManager.h"
#include "Core/Managers/Shell/MacPermissionsManager.h"
#include "Platform/Desktop/UserNotifications.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/PlatformServices.h"
#include "Platform/Session/SessionFeatures.h"

#include <QCoreApplication>
#include <QUrl>

// A picker works with positions in these lists, so their order is the order shown. The label
// functions must give one label per entry in the same order.
const QList<int> DorvScreenSettingsViewModel::intervalChoices{15, 20, 25, 30, 45, 60};
const QList<int> DorvScreenSettingsViewModel::durationChoices{10, 15, 20, 30, 45, 60};
const QList<int> DorvScreenSettingsViewModel::cooldownChoices{0, 1, 2, 5};
const QList<int> DorvScreenSettingsViewModel::advanceChoices{5, 10, 30, 60};

namespace {

DorvScreenSettingsViewModel::Services programServices()
{
    PlatformServices &platform = PlatformServices::defaults();
    DorvScreenSettingsViewModel::Services services{&DorvScreenManager::shared(), &MacPermissionsManager::shared(),
                                                   platform.userNotifications, platform.workspace};
    // Without a session object the description keeps the default of the Services struct, which is
    // X11.
    if (platform.session)
        services.session = platform.session->description();
    return services;
}

// Only the four fields offered as fixed number choices have a list; others give null, which both
// callers turn into -1.
const QList<int> *choicesOf(const QString &field)
{
    if (field == QLatin1String("intervalMinutes"))
        return &DorvScreenSettingsViewModel::intervalChoices;
    if (field == QLatin1String("breakDurationSeconds"))
        return &DorvScreenSettingsViewModel::durationChoices;
    if (field == QLatin1String("cooldownMinutes"))
        return &DorvScreenSettingsViewModel::cooldownChoices;
    if (field == QLatin1String("notificationAdvanceSeconds"))
        return &DorvScreenSettingsViewModel::advanceChoices;
    return nullptr;
}

} // namespace

DorvScreenSettingsViewModel::DorvScreenSettingsViewModel(QObject *parent)
    : DorvScreenSettingsViewModel(programServices(), parent)
{
}

DorvScreenSettingsViewModel::DorvScreenSettingsViewModel(Services services, QObject *parent)
    : QObject(parent), m_services(services)
{
    // The manager is required: it is used without a check here and throughout the class. The
    // permission manager, the notification service and the workspace may each be null and are
    // tested before use.
    DorvScreenManager *manager = m_services.manager;
    connect(manager, &DorvScreenManager::settingsChanged, this, &DorvScreenSettingsViewModel::settingsChanged);
    // The paused state and its reason share one signal, so the page refreshes both even when only
    // the reason changes.
    connect(manager, &DorvScreenManager::isPausedChanged, this, &DorvScreenSettingsViewModel::pauseChanged);
    connect(manager, &DorvScreenManager::currentPauseReasonChanged, this, &DorvScreenSettingsViewModel::pauseChanged);
    connect(manager, &DorvScreenManager::countdownRestarted, this, &DorvScreenSettingsViewModel::countdownRestarted);
    if (MacPermissionsManager *permissions = m_services.permissions) {
        connect(permissions, &MacPermissionsManager::screenRecordingGrantedChanged, this,
                &DorvScreenSettingsViewModel::permissionsChanged);
        connect(permissions, &MacPermissionsManager::notificationsStatusChanged, this,
                &DorvScreenSettingsViewModel::permissionsChanged);
    }
}

QVariantList DorvScreenSettingsViewModel::sections()
{
    const auto section = [](const char *title, const char *icon) {
        return QVariantMap{{QStringLiteral("title"), QString::fromLatin1(title)},
                           {QStringLiteral("icon"), QString::fromLatin1(icon)}};
    };
    return {section("General", "gearshape"), section("Smart Pause", "pause.circle"),
            section("Appearance", "paintbrush"), section("Notifications", "bell")};
}

void DorvScreenSettingsViewModel::setSelectedSection(const QString &title)
{
    // General stands unless the title matches a section. Choosing an unknown title while General
    // is already shown therefore changes nothing and sends no signal.
    QString chosen = QStringLiteral("General");
    for (const QVariant &section : sections()) {
        if (section.toMap().value(QStringLiteral("title")).toString() == title)
            chosen = title;
    }
    if (chosen == m_selectedSection)
        return;
    m_selectedSection = chosen;
    emit selectedSectionChanged();
}

QVariantMap DorvScreenSettingsViewModel::settings() const
{
    const DorvScreenSettings &s = m_services.manager->settings();
    // The keys, dotted ones included, are the field names setValue() accepts, so the two lists
    // must stay in step. The away mode travels as its position among all modes, not as a name.
    return {
        {QStringLiteral("isEnabled"), s.isEnabled},
        {QStringLiteral("intervalMinutes"), int(s.intervalMinutes)},
        {QStringLiteral("breakDurationSeconds"), int(s.breakDurationSeconds)},
        {QStringLiteral("smartPause.pauseDuringMeetings"), s.smartPause.pauseDuringMeetings},
        {QStringLiteral("smartPause.pauseDuringVideo"), s.smartPause.pauseDuringVideo},
        {QStringLiteral("smartPause.pauseDuringDeepFocusApps"), s.smartPause.pauseDuringDeepFocusApps},
        {QStringLiteral("smartPause.deepFocusAppBundleIds"), s.smartPause.deepFocusAppBundleIds},
        {QStringLiteral("smartPause.pauseDuringGaming"), s.smartPause.pauseDuringGaming},
        {QStringLiteral("smartPause.pauseDuringScreenRecording"), s.smartPause.pauseDuringScreenRecording},
        {QStringLiteral("awayDetection"), int(allCases<AwayDetectionMode>().indexOf(s.awayDetection))},
        {QStringLiteral("cooldownMinutes"), int(s.cooldownMinutes)},
        {QStringLiteral("customTitle"), s.customTitle},
        {QStringLiteral("customMessage"), s.customMessage},
        {QStringLiteral("allowSkip"), s.allowSkip},
        {QStringLiteral("playSoundOnBreak"), s.playSoundOnBreak},
        {QStringLiteral("showNotificationBeforeBreak"), s.showNotificationBeforeBreak},
        {QStringLiteral("notificationAdvanceSeconds"), int(s.notificationAdvanceSeconds)},
    };
}

bool DorvScreenSettingsViewModel::setValue(const QString &field, const QVariant &value)
{
    // The tables below hold pointers into this local copy. Writing through them changes nothing
    // outside until the copy is handed over at the end, so an early return leaves the stored
    // settings as they were.
    DorvScreenSettings s = m_services.manager->settings();
    const QHash<QString, bool *> switches{
        {QStringLiteral("isEnabled"), &s.isEnabled},
        {QStringLiteral("smartPause.pauseDuringMeetings"), &s.smartPause.pauseDuringMeetings},
        {QStringLiteral("smartPause.pauseDuringVideo"), &s.smartPause.pauseDuringVideo},
        {QStringLiteral("smartPause.pauseDuringDeepFocusApps"), &s.smartPause.pauseDuringDeepFocusApps},
        {QStringLiteral("smartPause.pauseDuringGaming"), &s.smartPause.pauseDuringGaming},
        {QStringLiteral("smartPause.pauseDuringScreenRecording"), &s.smartPause.pauseDuringScreenRecording},
        {QStringLiteral("allowSkip"), &s.allowSkip},
        {QStringLiteral("playSoundOnBreak"), &s.playSoundOnBreak},
        {QStringLiteral("showNotificationBeforeBreak"), &s.showNotificationBeforeBreak},
    };
    const QHash<QString, qint64 *> numbers{
        {QStringLiteral("intervalMinutes"), &s.intervalMinutes},
        {QStringLiteral("breakDurationSeconds"), &s.breakDurationSeconds},
        {QStringLiteral("cooldownMinutes"), &s.cooldownMinutes},
        {QStringLiteral("notificationAdvanceSeconds"), &s.notificationAdvanceSeconds},
    };
    const QHash<QString, QString *> texts{
        {QStringLiteral("customTitle"), &s.customTitle},
        {QStringLiteral("customMessage"), &s.customMessage},
    };
    // A lookup of an absent key gives a null pointer, so each branch is taken only when its table
    // holds the field.
    if (bool *target = switches.value(field)) {
        *target = value.toBool();
    } else if (qint64 *number = numbers.value(field)) {
        // Text such as "abc" fails the conversion and is refused. A number that does convert is
        // passed on without being compared with the picker choices.
        bool ok = false;
        const qint64 n = value.toLongLong(&ok);
        if (!ok)
            return false;
        *number = n;
    } else if (QString *text = texts.value(field)) {
        *text = value.toString();
    } else if (field == QLatin1String("awayDetection")) {
        // The value is a position among all modes, as settings() gives it; one outside the list is
        // refused.
        const int index = value.toInt();
        if (index < 0 || index >= allCases<AwayDetectionMode>().size())
            return false;
        s.awayDetection = allCases<AwayDetectionMode>().at(index);
    } else if (field == QLatin1String("smartPause.deepFocusAppBundleIds")) {
        s.smartPause.deepFocusAppBundleIds = value.toStringList();
    } else {
        return false;
    }
    // The single place where an edit reaches the manager. True means the record was handed over,
    // even if the value was the same as before.
    m_services.manager->setSettings(s);
    return true;
}

QString DorvScreenSettingsViewModel::enableSubtitle() const
{
    const DorvScreenSettings &s = m_services.manager->settings();
    return QStringLiteral("Dorv screen every %1 minutes for %2 seconds")
        .arg(s.intervalMinutes)
        .arg(s.breakDurationSeconds);
}

bool DorvScreenSettingsViewModel::isPaused() const
{
    return m_services.manager->isPaused();
}

QString DorvScreenSettingsViewModel::pauseReason() const
{
    return m_services.manager->currentPauseReasonText();
}

QString DorvScreenSettingsViewModel::overlayLimitation() const
{
    return sessionLimitation(m_services.session, SessionFeature::breakOverlay);
}

QString DorvScreenSettingsViewModel::windowChecksLimitation() const
{
    return sessionLimitation(m_services.session, SessionFeature::fullScreenWindowProbe);
}

QString DorvScreenSettingsViewModel::screenRecordingLimitation() const
{
    // The screen-cast watch makes the window-reading route unnecessary, so a limit on that route
    // is not reported while the watch runs.
    if (m_services.manager->watchesScreenCasts())
        return {};
    return sessionLimitation(m_services.session, SessionFeature::screenRecordingProbe);
}

bool DorvScreenSettingsViewModel::screenRecordingAvailable() const
{
    // A limitation rules the row out first. Otherwise either the watch or the consent is enough.
    if (!screenRecordingLimitation().isEmpty())
        return false;
    return m_services.manager->watchesScreenCasts() || screenRecordingGranted();
}

bool DorvScreenSettingsViewModel::showScreenRecordingHint() const
{
    // The hint appears only when consent is the one thing lacking: no watch, no limitation, not
    // granted. screenRecordingAvailable() is then false, so the two never hold together.
    return !screenRecordingGranted() && !m_services.manager->watchesScreenCasts() &&
           screenRecordingLimitation().isEmpty();
}

bool DorvScreenSettingsViewModel::screenRecordingGranted() const
{
    // Without a permission manager there is nothing to ask for, so this counts as granted.
    return !m_services.permissions || m_services.permissions->screenRecordingGranted();
}

bool DorvScreenSettingsViewModel::notificationsDenied() const
{
    // Without a permission manager this is false, so no denial is reported.
    return m_services.permissions &&
           m_services.permissions->notificationsStatus() == UserNotificationAuthorizationStatus::denied;
}

// The picker position and its description both come from here, so they cannot disagree. The stored
// mode stays untouched, and settings() still reports it.
AwayDetectionMode DorvScreenSettingsViewModel::shownAwayMode() const
{
    // Stepping away that cannot be seen never pauses, whatever is stored.
    if (!awayLimitation().isEmpty())
        return AwayDetectionMode::disabled;
    return m_services.manager->settings().awayDetection;
}

bool DorvScreenSettingsViewModel::canOpenNotificationSettings() const
{
    // Asks whether the address can be opened; false without a workspace.
    return m_services.workspace && m_services.workspace->canOpenURL(QUrl(notificationsSettingsAddress));
}

QString DorvScreenSettingsViewModel::awayDescription() const
{
    return caption(shownAwayMode());
}

int DorvScreenSettingsViewModel::awayChoice() const
{
    return int(allCases<AwayDetectionMode>().indexOf(shownAwayMode()));
}

QString DorvScreenSettingsViewModel::awayLimitation() const
{
    return sessionLimitation(m_services.session, SessionFeature::awayDetection);
}

QStringList DorvScreenSettingsViewModel::intervalLabels()
{
    QStringList labels;
    for (int value : intervalChoices)
        labels << QStringLiteral("%1 minutes").arg(value);
    return labels;
}

QStringList DorvScreenSettingsViewModel::durationLabels()
{
    QStringList labels;
    for (int value : durationChoices)
        labels << QStringLiteral("%1 seconds").arg(value);
    return labels;
}

QStringList DorvScreenSettingsViewModel::cooldownLabels()
{
    // Written out by hand because of "None" and the singular "1 minute". A change to
    // cooldownChoices needs the same change here.
    return {QStringLiteral("None"), QStringLiteral("1 minute"), QStringLiteral("2 minutes"),
            QStringLiteral("5 minutes")};
}

QStringList DorvScreenSettingsViewModel::advanceLabels()
{
    // Also by hand, since 60 reads as "1 minute"; it must match advanceChoices entry by entry.
    return {QStringLiteral("5 seconds"), QStringLiteral("10 seconds"), QStringLiteral("30 seconds"),
            QStringLiteral("1 minute")};
}

QStringList DorvScreenSettingsViewModel::awayLabels()
{
    // Built in the order of all modes, the order awayChoice() counts in.
    QStringList labels;
    for (AwayDetectionMode mode : allCases<AwayDetectionMode>())
        labels << rawValue(mode);
    return labels;
}

int DorvScreenSettingsViewModel::choiceIndex(const QString &field, int value)
{
    const QList<int> *choices = choicesOf(field);
    // For "intervalMinutes", 25 gives 2. A stored 22 is not on the list and gives -1, as does an
    // unknown field.
    return choices ? int(choices->indexOf(value)) : -1;
}

int DorvScreenSettingsViewModel::choiceValue(const QString &field, int index)
{
    const QList<int> *choices = choicesOf(field);
    // The reverse of choiceIndex(): "cooldownMinutes" at 3 gives 5. A position outside the list
    // gives -1, which is no valid choice, so callers must check before storing it.
    return choices && index >= 0 && index < choices->size() ? choices->at(index) : -1;
}

QString DorvScreenSettingsViewModel::countdownText(double seconds)
{
    // Fractions are cut off and anything not above zero shows as "00:00". So 125.9 gives "02:05",
    // and 3725 gives "62:05".
    const qint64 whole = seconds > 0 ? qint64(seconds) : 0;
    return QStringLiteral("%1:%2").arg(whole / 60, 2, 10, QLatin1Char('0')).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString DorvScreenSettingsViewModel::countdown() const
{
    return countdownText(m_services.manager->timeUntilNextBreak());
}

QString DorvScreenSettingsViewModel::shownCountdownText(double seconds)
{
    // At 60 or below the seconds are shown as they are. Above that the time is rounded up to a
    // full minute: 61 gives "02:00", 150.5 gives "03:00", and exactly 120 stays "02:00".
    if (seconds <= 60)
        return countdownText(seconds);
    return countdownText(std::ceil(seconds / 60) * 60);
}

int DorvScreenSettingsViewModel::countdownTickMilliseconds(double seconds)
{
    // The same limit as in shownCountdownText(); the two must change together, or the text would
    // be refreshed at the wrong moments.
    if (seconds <= 60)
        return 1000;
    // Until the shown minute goes down by one; the last minute then ticks each second.
    const double change = (std::ceil(seconds / 60) - 1) * 60;
    // At 150.5 seconds the text is "03:00" and changes at 120, so the wait is 30,500 ms. At 60.2
    // only 200 ms remain, which is raised to 1000 so the timer never runs faster than once a
    // second. The upper bound is one full minute.
    return std::clamp(int(std::ceil((seconds - change) * 1000)), 1000, 60'000);
}

QString DorvScreenSettingsViewModel::shownCountdown() const
{
    return shownCountdownText(m_services.manager->timeUntilNextBreak());
}

int DorvScreenSettingsViewModel::countdownTickInterval() const
{
    // Reads the manager's time anew, so the interval fits the moment of this call and has to be
    // asked for again after each tick.
    return countdownTickMilliseconds(m_services.manager->timeUntilNextBreak());
}

void DorvScreenSettingsViewModel::pause()
{
    m_services.manager->pauseManually();
}

void DorvScreenSettingsViewModel::resume()
{
    m_services.manager->resume();
}

void DorvScreenSettingsViewModel::testBreak()
{
    m_services.manager->triggerBreakNow();
}

void DorvScreenSettingsViewModel::requestScreenRecording()
{
    if (m_services.permissions)
        m_services.permissions->requestScreenRecording();
}

void DorvScreenSettingsViewModel::openNotificationSettings()
{
    // The address is tried without consulting canOpenNotificationSettings(), and polling starts
    // whether or not a page was opened.
    const QUrl address(notificationsSettingsAddress);
    if (address.isValid() && m_services.workspace)
        m_services.workspace->openURL(address);
    if (m_services.permissions)
        m_services.permissions->startPolling();
}

void DorvScreenSettingsViewModel::recheckNotifications()
{
    if (!m_services.userNotifications)
        return;
    // A guarded pointer, because the answer may come after the permission manager is gone. The
    // callbacks do not capture this view model, so it too may be destroyed in the meantime.
    QPointer<MacPermissionsManager> permissions = m_services.permissions;
    // The answer may come on another thread: it is applied on the permission manager's.
    m_services.userNotifications->getNotificationSettings([permissions](UserNotificationAuthorizationStatus status) {
        // Using the application object as context moves the work to that object's thread. The
        // guarded pointer is tested there, just before use.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [permissions, status] {
            // An unchanged status is not set again.
            if (permissions && permissions->notificationsStatus() != status)
                permissions->setNotificationsStatus(status);
        });
    });
}

QStringList DorvScreenSettingsViewModel::deepFocusAppBundleIds() const
{
    return m_services.manager->settings().smartPause.deepFocusAppBundleIds;
}

void DorvScreenSettingsViewModel::setDeepFocusAppBundleIds(const QStringList &bundleIds)
{
    // Goes through setValue(), so the list follows the same copy-and-replace path as the other
    // settings.
    setValue(QStringLiteral("smartPause.deepFocusAppBundleIds"), bundleIds);
}
