#pragma once

#include "Platform/Desktop/NotificationCenter.h"
#include "Views/Onboarding/MacOnboardingTypes.h"
#include "Views/Onboarding/OnboardingServices.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

// The model of the first-run onboarding card: the step machine and the three permission
// states (notifications, Accessibility, browser automation), read from the system at once, on
// each activation of the application and on request. Main thread only; work it starts holds
// it weakly and publishes nothing once it is gone.
class MacOnboardingPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The onboarding card's owner makes the presenter")

    Q_PROPERTY(int currentStep READ currentStepValue NOTIFY currentStepChanged)
    Q_PROPERTY(int notificationsState READ notificationsStateValue NOTIFY notificationsStateChanged)
    Q_PROPERTY(int accessibilityState READ accessibilityStateValue NOTIFY accessibilityStateChanged)
    Q_PROPERTY(int automationState READ automationStateValue NOTIFY automationStateChanged)
    Q_PROPERTY(bool allPermissionsGranted READ allPermissionsGranted NOTIFY permissionsChanged)
    // Feature id → why this desktop cannot do it, for the features this desktop cannot do.
    Q_PROPERTY(QVariantMap featureLimitations READ featureLimitationMap CONSTANT)
    // Their titles, in the features page's order.
    Q_PROPERTY(QStringList unavailableFeatures READ unavailableFeatures CONSTANT)

public:
    static inline const QString automationSettingsAddress =
        QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Automation");
    static inline const QString notificationSettingsAddress =
        QStringLiteral("x-apple.systempreferences:com.apple.preference.notifications");

    // Checked and asked in this order.
    static const QStringList &supportedBrowserBundleIDs();

    explicit MacOnboardingPresenter(const OnboardingServices &services, QObject *parent = nullptr);
    ~MacOnboardingPresenter() override;

    MacOnboardingStep currentStep() const { return m_currentStep; }
    MacOnboardingPermissionState notificationsState() const { return m_notificationsState; }
    MacOnboardingPermissionState accessibilityState() const { return m_accessibilityState; }
    MacOnboardingPermissionState automationState() const { return m_automationState; }
    int currentStepValue() const { return m_currentStep; }
    int notificationsStateValue() const { return m_notificationsState; }
    int accessibilityStateValue() const { return m_accessibilityState; }
    int automationStateValue() const { return m_automationState; }
    bool allPermissionsGranted() const;
    // Why this desktop cannot do the feature of this id; empty where it can (and for an unknown id).
    QString featureLimitation(const QString &featureId) const;
    QVariantMap featureLimitationMap() const;
    QStringList unavailableFeatures() const;

    Q_INVOKABLE void refreshPermissions();
    Q_INVOKABLE void requestAccessibility();
    Q_INVOKABLE void requestAutomation();
    Q_INVOKABLE void recheckAutomation();
    Q_INVOKABLE void refreshNotificationState();
    Q_INVOKABLE void advance();
    void completeSignIn(const UserModel &user);
    // From the sign-in page: a map of the user record's fields.
    Q_INVOKABLE void completeSignIn(const QVariantMap &user);
    // Opens the address when it parses as one; otherwise nothing happens.
    Q_INVOKABLE void openSettingsURL(const QString &address);
    bool canOpenSettingsURL(const QString &address) const;
    // The permissions page's own request to the notification centre (alert, sound, badge); the
    // answer is not read: the state is read again afterwards.
    Q_INVOKABLE void requestNotificationAuthorization();

    QStringList runningBrowserBundleIDs() const;
    static QStringList runningBrowserBundleIDs(const Workspace &workspace);
    static MacOnboardingPermissionState notificationStateForStatus(int status);
    static MacOnboardingPermissionState automationStateForStatuses(const QList<int> &statuses);
    // One browser after another, in list order; asking may wait for the user's answer.
    static QList<int> automationStatuses(AutomationConsent &consent, const QStringList &bundleIds,
                                         bool askIfNeeded);

signals:
    void currentStepChanged();
    void notificationsStateChanged();
    void accessibilityStateChanged();
    void automationStateChanged();
    void permissionsChanged();

private:
    // None lists the running browsers in the task, off the main thread.
    void startAutomationTask(std::optional<QStringList> bundleIds, bool askIfNeeded);
    void setNotificationsState(MacOnboardingPermissionState state);
    void setAccessibilityState(MacOnboardingPermissionState state);
    void setAutomationState(MacOnboardingPermissionState state);

    OnboardingServices m_services;
    MacOnboardingStep m_currentStep = MacOnboarding::welcome;
    MacOnboardingPermissionState m_notificationsState = MacOnboarding::needsRequest;
    MacOnboardingPermissionState m_accessibilityState = MacOnboarding::needsRequest;
    MacOnboardingPermissionState m_automationState = MacOnboarding::noBrowserRunning;
    NotificationObservation m_appActiveObservation;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    int m_browsersListener = 0;
};
