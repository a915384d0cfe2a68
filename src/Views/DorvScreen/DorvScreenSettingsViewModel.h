#pragma once

#include "Platform/Session/DesktopSession.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

enum class AwayDetectionMode;
class DorvScreenManager;
class MacPermissionsManager;
class UserNotifications;
class Workspace;

// The eye-break tab's page: its four sections, every setting as one field of the manager's
// record, the timer's live state, manual pause, the test break and the permission prompts.
// Every change replaces the manager's whole record, which the manager stores and applies.
class DorvScreenSettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList sections READ sections CONSTANT)
    Q_PROPERTY(QString selectedSection READ selectedSection WRITE setSelectedSection NOTIFY selectedSectionChanged)
    Q_PROPERTY(QVariantMap settings READ settings NOTIFY settingsChanged)
    Q_PROPERTY(QString enableSubtitle READ enableSubtitle NOTIFY settingsChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY pauseChanged)
    Q_PROPERTY(QString pauseReason READ pauseReason NOTIFY pauseChanged)
    Q_PROPERTY(bool screenRecordingGranted READ screenRecordingGranted NOTIFY permissionsChanged)
    Q_PROPERTY(bool notificationsDenied READ notificationsDenied NOTIFY permissionsChanged)
    // Something here opens the desktop's notification settings: the banner offers it only then.
    Q_PROPERTY(bool canOpenNotificationSettings READ canOpenNotificationSettings CONSTANT)
    Q_PROPERTY(QString awayDescription READ awayDescription NOTIFY settingsChanged)
    // The away choice the picker shows: the stored one, or "Disabled" where stepping away cannot
    // be seen; and why it cannot, empty where it can.
    Q_PROPERTY(int awayChoice READ awayChoice NOTIFY settingsChanged)
    Q_PROPERTY(QString awayLimitation READ awayLimitation CONSTANT)
    Q_PROPERTY(QStringList intervalLabels READ intervalLabels CONSTANT)
    Q_PROPERTY(QStringList durationLabels READ durationLabels CONSTANT)
    Q_PROPERTY(QStringList cooldownLabels READ cooldownLabels CONSTANT)
    Q_PROPERTY(QStringList advanceLabels READ advanceLabels CONSTANT)
    Q_PROPERTY(QStringList awayLabels READ awayLabels CONSTANT)
    // What this desktop keeps the break screen from doing; empty where it works.
    Q_PROPERTY(QString overlayLimitation READ overlayLimitation CONSTANT)
    // Why the Smart Pause rows that look at the app in front or the window that fills the screen
    // (video, deep focus apps, gaming) cannot work here; empty where they do.
    Q_PROPERTY(QString windowChecksLimitation READ windowChecksLimitation CONSTANT)
    // Why Smart Pause cannot see a recording or a shared screen here; empty where it can (the
    // screen-cast watch needs no consent, so it is empty wherever that watch runs).
    Q_PROPERTY(QString screenRecordingLimitation READ screenRecordingLimitation CONSTANT)
    // The recording row works: through the screen-cast watch, or by reading windows it may read.
    Q_PROPERTY(bool screenRecordingAvailable READ screenRecordingAvailable NOTIFY permissionsChanged)
    // Only the window titles' consent would make the recording row work.
    Q_PROPERTY(bool showScreenRecordingHint READ showScreenRecordingHint NOTIFY permissionsChanged)

public:
    struct Services {
        DorvScreenManager *manager = nullptr;
        MacPermissionsManager *permissions = nullptr;
        UserNotifications *userNotifications = nullptr;
        Workspace *workspace = nullptr;
        SessionDescription session = SessionDescription::ofKind(SessionDescription::Kind::x11);
    };
    static const QList<int> intervalChoices;
    static const QList<int> durationChoices;
    static const QList<int> cooldownChoices;
    static const QList<int> advanceChoices;
    static inline const QString notificationsSettingsAddress =
        QStringLiteral("x-apple.systempreferences:com.apple.preference.notifications");

    explicit DorvScreenSettingsViewModel(QObject *parent = nullptr);
    explicit DorvScreenSettingsViewModel(Services services, QObject *parent = nullptr);

    // {title, icon} of General, Smart Pause, Appearance and Notifications, in sidebar order.
    static QVariantList sections();
    QString selectedSection() const { return m_selectedSection; }
    // A title that is none of the four shows General.
    void setSelectedSection(const QString &title);

    QVariantMap settings() const;
    // Replaces one field ("intervalMinutes", "smartPause.pauseDuringGaming", ...) in a copy of the
    // record and hands the whole copy to the manager; false for an unknown field or value.
    Q_INVOKABLE bool setValue(const QString &field, const QVariant &value);
    QString enableSubtitle() const;
    bool isPaused() const;
    QString pauseReason() const;
    bool screenRecordingGranted() const;
    bool notificationsDenied() const;
    bool canOpenNotificationSettings() const;
    QString awayDescription() const;
    int awayChoice() const;
    QString awayLimitation() const;
    QString overlayLimitation() const;
    QString windowChecksLimitation() const;
    QString screenRecordingLimitation() const;
    bool screenRecordingAvailable() const;
    bool showScreenRecordingHint() const;
    static QStringList intervalLabels();
    static QStringList durationLabels();
    static QStringList cooldownLabels();
    static QStringList advanceLabels();
    static QStringList awayLabels();
    // The stored value's place among the choices; -1 when it is none of them.
    Q_INVOKABLE static int choiceIndex(const QString &field, int value);
    Q_INVOKABLE static int choiceValue(const QString &field, int index);

    // "%02d:%02d" of the whole minutes and seconds, minutes not wrapped into hours.
    static QString countdownText(double seconds);
    // The manager's time to the next break, read at each call.
    Q_INVOKABLE QString countdown() const;
    // What the status card shows: whole minutes, rounded up, until the last minute, then the
    // seconds; and how long that text stays true (at least a second).
    static QString shownCountdownText(double seconds);
    static int countdownTickMilliseconds(double seconds);
    Q_INVOKABLE QString shownCountdown() const;
    Q_INVOKABLE int countdownTickInterval() const;

    Q_INVOKABLE void pause();
    Q_INVOKABLE void resume();
    Q_INVOKABLE void testBreak();
    Q_INVOKABLE void requestScreenRecording();
    Q_INVOKABLE void openNotificationSettings();
    Q_INVOKABLE void recheckNotifications();

    QStringList deepFocusAppBundleIds() const;
    void setDeepFocusAppBundleIds(const QStringList &bundleIds);

signals:
    void selectedSectionChanged();
    void settingsChanged();
    void pauseChanged();
    void permissionsChanged();
    // The countdown was set afresh: what the status card shows is out of date at once.
    void countdownRestarted();

private:
    AwayDetectionMode shownAwayMode() const;

    Services m_services;
    QString m_selectedSection = QStringLiteral("General");
};
