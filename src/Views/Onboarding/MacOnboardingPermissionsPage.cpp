/*
 * Backs the onboarding permissions page: it derives the button label and the browser hint from a
 * presenter, and sends the user's clicks back to it. Presenter and browser guide are set
 * separately, in either order, and followBrowsers() links them once both are there. Either may be
 * null, in which case the getters fall back to false or to the label for permissions not yet
 * granted.
 */
#include "Views/Onboarding/MacOnboardingPermissionsPage.h"

#include "Views/Onboarding/MacOnboardingPresenter.h"

MacOnboardingPermissionsPage::MacOnboardingPermissionsPage(QObject *parent) : QObject(parent)
{
}

void MacOnboardingPermissionsPage::setPresenter(MacOnboardingPresenter *presenter)
{
    if (presenter == m_presenter)
        return;
    // The old presenter's connections go first, or it would keep refreshing this page after being
    // replaced. Disconnecting an empty handle does no harm on the first call.
    disconnect(m_automationConnection);
    disconnect(m_permissionsConnection);
    m_presenter = presenter;
    if (presenter) {
        m_automationConnection = connect(presenter, &MacOnboardingPresenter::automationStateChanged, this,
                                         &MacOnboardingPermissionsPage::browserHintVisibleChanged);
        m_permissionsConnection = connect(presenter, &MacOnboardingPresenter::permissionsChanged, this,
                                          &MacOnboardingPermissionsPage::continueLabelChanged);
    }
    // The links are renewed before the signals go out, so whoever reacts to them finds the new
    // pair already joined.
    followBrowsers();
    emit presenterChanged();
    emit browserHintVisibleChanged();
    emit continueLabelChanged();
}

void MacOnboardingPermissionsPage::setBrowserExtensions(BrowserExtensionGuide *guide)
{
    if (guide == m_browserExtensions)
        return;
    m_browserExtensions = guide;
    followBrowsers();
    emit browserExtensionsChanged();
}

// Called after either setter, it drops the old links before testing for null, so clearing one side
// also unlinks the other. The connections run directly between guide and presenter, not through
// this page, so the stored handles are needed to end them.
void MacOnboardingPermissionsPage::followBrowsers()
{
    disconnect(m_listConnection);
    disconnect(m_rowConnection);
    if (!m_presenter || !m_browserExtensions)
        return;
    MacOnboardingPresenter *presenter = m_presenter;
    BrowserExtensionGuide *guide = m_browserExtensions;
    // A browser that opens, connects or goes changes one of them first; the other reads again.
    m_listConnection = connect(guide, &BrowserExtensionGuide::changed, presenter,
                               &MacOnboardingPresenter::recheckAutomation);
    m_rowConnection =
        connect(presenter, &MacOnboardingPresenter::automationStateChanged, guide, &BrowserExtensionGuide::refresh);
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
    // After a denial the system does not show its prompt again, so only the settings can change
    // the answer.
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
    // Read once before acting, because the call below may change it and the hint must depend on
    // the state the user clicked on.
    const MacOnboardingPermissionState state = m_presenter->automationState();
    if (state == MacOnboarding::noBrowserRunning)
        m_presenter->recheckAutomation();
    else
        m_presenter->requestAutomation();
    // What the browsers need next shows until automation is granted.
    if (state != MacOnboarding::denied && !m_showBrowserHint) {
        m_showBrowserHint = true;
        emit showBrowserHintChanged();
        emit browserHintVisibleChanged();
    }
}
