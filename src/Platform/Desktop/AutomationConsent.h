#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <mutex>

// The system's Apple-event automation consent for one target application, by bundle
// identifier. Answers the system's codes: 0 granted, -1743 not permitted, -1744 consent
// needed (also when no descriptor can be made); other codes for other errors. Asking the user
// may wait for the answer, so it is never called on the main thread.
class AutomationConsent {
public:
    static constexpr int kGranted = 0;
    static constexpr int kNotPermitted = -1743;
    static constexpr int kConsentRequired = -1744;

    virtual ~AutomationConsent() = default;
    virtual int determinePermission(const QString &bundleIdentifier, bool askUserIfNeeded) = 0;
};

// Browser scripting is simulated on Linux, so every target is granted.
class LinuxAutomationConsent final : public AutomationConsent {
public:
    int determinePermission(const QString &, bool) override { return kGranted; }
};

// Codes the test sets per browser; consent-required for the others. A prompt answers with
// the code set for prompts when there is one.
class SimulatedAutomationConsent final : public AutomationConsent {
public:
    int determinePermission(const QString &bundleIdentifier, bool askUserIfNeeded) override;

    void setCode(const QString &bundleIdentifier, int code);
    void setCodeAfterPrompt(const QString &bundleIdentifier, int code);
    // No event descriptor can be made for the target: answered as consent-required.
    void setNoDescriptor(const QString &bundleIdentifier);
    // "id" for silent checks, "id?" for prompting ones, in call order.
    QStringList checks() const;

private:
    mutable std::mutex m_mutex;
    QHash<QString, int> m_codes;
    QHash<QString, int> m_promptCodes;
    QStringList m_checks;
};
