/*
 * Plays the consent system from preset codes and records each question. The setters fill the
 * tables that determinePermission answers from, and one mutex covers them all, so calls may come
 * from several threads.
 */
#include "Platform/Desktop/AutomationConsent.h"

int SimulatedAutomationConsent::determinePermission(const QString &bundleIdentifier, bool askUserIfNeeded)
{
    std::lock_guard lock(m_mutex);
    m_checks.append(askUserIfNeeded ? bundleIdentifier + QLatin1Char('?') : bundleIdentifier);
    // A prompt's code becomes the stored one. After setCodeAfterPrompt(id, 0) alone, a silent
    // check gives -1744, a prompting one 0, and later silent checks 0.
    if (askUserIfNeeded && m_promptCodes.contains(bundleIdentifier)) {
        m_codes.insert(bundleIdentifier, m_promptCodes.value(bundleIdentifier));
        return m_promptCodes.value(bundleIdentifier);
    }
    return m_codes.value(bundleIdentifier, kConsentRequired);
}

void SimulatedAutomationConsent::setCode(const QString &bundleIdentifier, int code)
{
    std::lock_guard lock(m_mutex);
    m_codes.insert(bundleIdentifier, code);
}

void SimulatedAutomationConsent::setCodeAfterPrompt(const QString &bundleIdentifier, int code)
{
    std::lock_guard lock(m_mutex);
    m_promptCodes.insert(bundleIdentifier, code);
}

QStringList SimulatedAutomationConsent::checks() const
{
    std::lock_guard lock(m_mutex);
    return m_checks;
}

void SimulatedAutomationConsent::setNoDescriptor(const QString &bundleIdentifier)
{
    std::lock_guard lock(m_mutex);
    // Replaces a code set earlier, though a code set for prompts still wins when the user is
    // asked.
    m_codes.insert(bundleIdentifier, kConsentRequired);
}
