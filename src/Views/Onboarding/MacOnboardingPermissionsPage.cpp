#include "Views/Onboarding/MacOnboardingPermissionsPage.h"

#include "Views/Onboarding/MacOnboardingPresenter.h"

MacOnboardingPermissionsPage::MacOnboardingPermissionsPage(QObject *parent) : QObject(parent)
{
}

void MacOnboardingPermissionsPage::setPresenter(MacOnboardingPresenter *presenter)
{
    if (presenter == m_presenter)
        return;
    disconnect(m_automationConnection);
    disconnect(m_permissionsConnection);
    m_presenter = presenter;
    if (presenter) {
        m_automationConnection = connect(presenter, &MacOnboardingPresenter::automationStateChanged, this,
                                         &MacOnboardingPermissionsPage::browserHintVisibleChanged);
        m_permissionsConnection = connect(presenter, &MacOnboardingPresenter::permissionsChanged, this,
                                          &MacOnboardingPermissionsPage::continueLabelChanged);
    }
    emit presenterChanged();
    emit browserHintVisibleChanged();
    emit continueLabelChanged();
}

bool MacOnboardingPermissionsPage::browserHintVisible() const
{
    return m_presenter && MacOnboardingPages::browserHintVisible(m_showBrowserHint, m_presenter->automationState());
}

QString MacOnboardingPermissionsPage::continueLabel() const
{
    return MacOnboardingPages::continueLabel(m_presenter && m_presenter->allPermissionsGranted());
}

bool MacOnboardingPermissionsPage::notificationSettingsAvailable() const
{
    return m_presenter && m_presenter->canOpenSettingsURL(MacOnboardingPresenter::notificationSettingsAddress);
}

void MacOnboardingPermissionsPage::notificationAction()
{
    if (!m_presenter)
        return;
    if (m_presenter->notificationsState() == MacOnboarding::denied) {
        m_presenter->openSettingsURL(MacOnboardingPresenter::notificationSettingsAddress);
        return;
    }
    m_presenter->requestNotificationAuthorization();
}

void MacOnboardingPermissionsPage::automationAction()
{
    if (!m_presenter)
        return;
    if (m_presenter->automationState() == MacOnboarding::noBrowserRunning) {
        m_presenter->recheckAutomation();
        if (!m_showBrowserHint) {
            m_showBrowserHint = true;
            emit showBrowserHintChanged();
            emit browserHintVisibleChanged();
        }
        return;
    }
    m_presenter->requestAutomation();
}
