#pragma once

#include "Platform/Session/DesktopSession.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

class AccessibilityManager;
class DorvSharingManager;
class MacPermissionsManager;
class Workspace;

// The sharing tab's page: masking state and its start and stop, automatic detection, the
// permission banners and the summary of the masked apps and websites.
class DorvSharingSettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isMasking READ isMasking NOTIFY stateChanged)
    Q_PROPERTY(bool isScreenSharingDetected READ isScreenSharingDetected NOTIFY stateChanged)
    Q_PROPERTY(bool autoDetectSharing READ autoDetectSharing WRITE setAutoDetectSharing NOTIFY stateChanged)
    Q_PROPERTY(bool permissionsReady READ permissionsReady NOTIFY stateChanged)
    // Whether automatic detection has anything to watch here.
    Q_PROPERTY(bool canDetectSharing READ canDetectSharing NOTIFY stateChanged)
    // Whether detection can start masks here: the auto-detect switch is off and disabled where
    // it cannot (nothing to watch, or a desktop that shows no masks).
    Q_PROPERTY(bool canAutoMask READ canAutoMask NOTIFY stateChanged)
    // Under the switch: what it does, or, where sharing is seen but no mask can be shown, that.
    Q_PROPERTY(QString autoDetectSubtitle READ autoDetectSubtitle NOTIFY stateChanged)
    Q_PROPERTY(bool showScreenRecordingBanner READ showScreenRecordingBanner NOTIFY stateChanged)
    Q_PROPERTY(bool showAccessibilityBox READ showAccessibilityBox NOTIFY stateChanged)
    Q_PROPERTY(bool showAutomationBanner READ showAutomationBanner NOTIFY stateChanged)
    Q_PROPERTY(QString automationMessage READ automationMessage NOTIFY stateChanged)
    // Websites are masked: the browsers' extension matters here.
    Q_PROPERTY(bool usesBrowsers READ usesBrowsers NOTIFY stateChanged)
    Q_PROPERTY(QString countLine READ countLine NOTIFY stateChanged)
    Q_PROPERTY(bool hasMaskedItems READ hasMaskedItems NOTIFY stateChanged)
    Q_PROPERTY(QVariantList appIcons READ appIcons NOTIFY stateChanged)
    Q_PROPERTY(QString appOverflow READ appOverflow NOTIFY stateChanged)
    Q_PROPERTY(QString websiteLine READ websiteLine NOTIFY stateChanged)
    Q_PROPERTY(QString websiteOverflow READ websiteOverflow NOTIFY stateChanged)
    Q_PROPERTY(QObject *accessibilityManager READ accessibilityManagerObject CONSTANT)
    Q_PROPERTY(QObject *manager READ managerObject CONSTANT)
    // Why masks and the cover cannot work on this desktop; empty where they work.
    Q_PROPERTY(QString sessionLimitation READ sessionLimitation CONSTANT)

public:
    static inline const QString screenCaptureSettingsAddress =
        QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");
    static inline const QString automationSettingsAddress =
        QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Automation");

    struct Services {
        DorvSharingManager *manager = nullptr;
        MacPermissionsManager *permissions = nullptr;
        AccessibilityManager *accessibility = nullptr;
        Workspace *workspace = nullptr;
        // The icon address of the installed app of that bundle identifier; none draws nothing.
        std::function<std::optional<QString>(const QString &bundleIdentifier)> iconFor;
        // A fresh read of screen-capture access, for the re-check.
        std::function<bool()> preflightScreenCapture;
        SessionDescription session = SessionDescription::ofKind(SessionDescription::Kind::x11);
    };

    explicit DorvSharingSettingsViewModel(QObject *parent = nullptr);
    explicit DorvSharingSettingsViewModel(Services services, QObject *parent = nullptr);

    bool isMasking() const;
    bool isScreenSharingDetected() const;
    bool autoDetectSharing() const;
    // Stores the flag; switching it on starts detection, off stops the detection timer only.
    void setAutoDetectSharing(bool on);
    bool permissionsReady() const;
    bool canDetectSharing() const;
    bool canAutoMask() const;
    QString autoDetectSubtitle() const;
    bool showScreenRecordingBanner() const;
    bool showAccessibilityBox() const;
    bool showAutomationBanner() const;
    bool usesBrowsers() const;
    QString automationMessage() const;
    QString countLine() const;
    bool hasMaskedItems() const;
    // {name, icon} of the first five masked apps; icon "" when the app is not installed.
    QVariantList appIcons() const;
    QString appOverflow() const;
    QString websiteLine() const;
    QString websiteOverflow() const;
    QObject *accessibilityManagerObject() const;
    QObject *managerObject() const;
    QString sessionLimitation() const;

    static QString countLine(qsizetype apps, qsizetype websites);
    static QString appOverflow(qsizetype apps);
    static QString websiteLine(const QStringList &domains);
    static QString websiteOverflow(qsizetype websites);
    static QString automationMessage(const QStringList &deniedBrowserNames);

    Q_INVOKABLE void startMasking();
    // The user's stop: detection leaves masking off until the current sharing has ended.
    Q_INVOKABLE void stopMasking();
    Q_INVOKABLE void requestScreenRecording();
    Q_INVOKABLE void openScreenRecordingSettings();
    Q_INVOKABLE void recheckScreenRecording();
    Q_INVOKABLE void openAutomationSettings();
    Q_INVOKABLE void recheckAutomation();

signals:
    void stateChanged();

private:
    Services m_services;
};
