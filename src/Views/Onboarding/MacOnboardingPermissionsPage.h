#pragma once

#include "Views/Kit/BrowserExtensionGuide.h"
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
    // The browser list beneath the Browser Automation row: each reads again when the other
    // changed, so that the row and the list tell the same.
    Q_PROPERTY(BrowserExtensionGuide *browserExtensions READ browserExtensions WRITE setBrowserExtensions NOTIFY
                   browserExtensionsChanged)
    Q_PROPERTY(bool showBrowserHint READ showBrowserHint NOTIFY showBrowserHintChanged)
    Q_PROPERTY(bool browserHintVisible READ browserHintVisible NOTIFY browserHintVisibleChanged)
    Q_PROPERTY(QString continueLabel READ continueLabel NOTIFY continueLabelChanged)
    // Whether this desktop has notification settings to open when notifications are refused.
    Q_PROPERTY(bool notificationSettingsAvailable READ notificationSettingsAvailable NOTIFY presenterChanged)

public:
    explicit MacOnboardingPermissionsPage(QObject *parent = nullptr);

    MacOnboardingPresenter *presenter() const { return m_presenter; }
    void setPresenter(MacOnboardingPresenter *presenter);
    BrowserExtensionGuide *browserExtensions() const { return m_browserExtensions; }
    void setBrowserExtensions(BrowserExtensionGuide *guide);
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
    void browserExtensionsChanged();
    void showBrowserHintChanged();
    void browserHintVisibleChanged();
    void continueLabelChanged();

private:
    void followBrowsers();

    QPointer<MacOnboardingPresenter> m_presenter;
    QPointer<BrowserExtensionGuide> m_browserExtensions;
    QMetaObject::Connection m_listConnection;
    QMetaObject::Connection m_rowConnection;
    bool m_showBrowserHint = false;
    QMetaObject::Connection m_automationConnection;
    QMetaObject::Connection m_permissionsConnection;
};
