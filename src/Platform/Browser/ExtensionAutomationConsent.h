#pragma once

#include "Platform/Browser/BrowserService.h"
#include "Platform/Desktop/AutomationConsent.h"

// On Linux a browser consents by running Dorv's extension: granted while the extension is
// connected, consent needed otherwise (asking cannot add the extension, so nothing prompts).
class ExtensionAutomationConsent final : public AutomationConsent {
public:
    explicit ExtensionAutomationConsent(BrowserService &browsers) : m_browsers(browsers) {}
    int determinePermission(const QString &bundleIdentifier, bool) override
    {
        return m_browsers.isConnected(bundleIdentifier) ? kGranted : kConsentRequired;
    }

private:
    BrowserService &m_browsers;
};
