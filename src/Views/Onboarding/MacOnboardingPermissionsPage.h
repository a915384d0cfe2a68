#pragma once

#include "Views/Onboarding/MacOnboardingPresenter.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The permissions page's own state and actions: the browser hint and the two row actions that
// the page performs itself. One per page instance.
class MacOnboardingPermissionsPage : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(MacOnboardingPresenter *presenter READ presenter WRITE setPresenter NOTIFY presenterChanged)
    Q_PROPERTY(bool showBrowserHint READ showBrowserHint NOTIFY showBrowserHintChanged)
    Q_PROPERTY(bool browserHintVisible READ browserHintVisible NOTIFY browserHintVisibleChanged)
    Q_PROPERTY(QString continueLabel READ continueLabel NOTIFY continueLabelChanged)
    // Whether this desktop has notification settings to open when notifications are refused.
    Q_PROPERTY(bool notificationSettingsAvailable READ notificationSettingsAvailable NOTIFY presenterChanged)

public:
    explicit MacOnboardingPermissionsPage(QObject *parent = nullptr);

    MacOnboardingPresenter *presenter() const { return m_presenter; }
    void setPresenter(MacOnboardingPresenter *presenter);
    bool showBrowserHint() const { return m_showBrowserHint; }
    bool browserHintVisible() const;
    QString continueLabel() const;
    bool notificationSettingsAvailable() const;

    // The Notifications row: the notification settings when refused, else the system's question.
    Q_INVOKABLE void notificationAction();
    // The Browser Automation row: a silent re-check while no browser runs, else the presenter's
    // request; either way the hint on what the browsers need next.
    Q_INVOKABLE void automationAction();

signals:
    void presenterChanged();
    void showBrowserHintChanged();
    void browserHintVisibleChanged();
    void continueLabelChanged();

private:
    QPointer<MacOnboardingPresenter> m_presenter;
    bool m_showBrowserHint = false;
    QMetaObject::Connection m_automationConnection;
    QMetaObject::Connection m_permissionsConnection;
};
